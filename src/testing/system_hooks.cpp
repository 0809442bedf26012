// Hooks for the JSON conversion and writer, and for the rules of the machine information that
// read system data (fed here from tables instead of the running system).
#include "core/build.hpp"
#include "module/arguments.hpp"
#include "system/json_value.hpp"
#include "system/machine_facts.hpp"
#include "testing/hooks.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::testing {
namespace {

std::string_view bytes_arg(const char* param, PyObject* value) {
    if (!PyBytes_Check(value)) {
        // The returned view points into the bytes object's own buffer, so it stays valid only
        // while that object is alive; each hook here uses it within the call, while the argument
        // array still holds the object. PyBytes_Check also admits bytes subclasses, but bytearray
        // and str are rejected.
        PyErr_Format(PyExc_TypeError, "argument '%s': expected bytes", param);
        // The TypeError is set first so that the error raised through throw_pending names the
        // parameter that was wrong.
        throw_pending();
    }
    return {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
}

// The written text, or ValueError with the writer's reason.
Ref dumped(const json::Value& value) {
    // Only json::SerializeError is turned into ValueError here; any other exception leaves this
    // function unchanged and is left to guarded_call.
    try {
        return py_text(json::dump(value));
    } catch (const json::SerializeError& error) {
        raise(PyExc_ValueError, error.what());
    }
}

// The converted value as Python objects.
PyObject* to_json_value_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("to_json_value", std::array{"value"}, args, nargs, kwnames);
        // This path ends in json::to_python, not in the writer, so tests see the converted value's
        // structure; errors of the writer cannot appear.
        return json::to_python(json::to_json_value(a[0]));
    });
}
VYR_TEST_HOOK("to_json_value", to_json_value_hook)

// The converted value as written JSON text.
PyObject* json_dumps_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("json_dumps", std::array{"value"}, args, nargs, kwnames);
        // Same conversion as to_json_value, but the result goes through the writer, so a value
        // that converts but cannot be written shows up as ValueError with the writer's reason.
        return dumped(json::to_json_value(a[0]));
    });
}
VYR_TEST_HOOK("json_dumps", json_dumps_hook)

// A JSON text holding raw bytes (which need not be UTF-8), written.
PyObject* dump_text_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("dump_text", std::array{"data"}, args, nargs, kwnames);
        // The bytes are copied into a std::string with no UTF-8 check of their own, so what
        // happens to non-UTF-8 input is decided by json::dump alone and reaches the test as
        // ValueError through dumped.
        return dumped(json::Value(std::string(bytes_arg("data", a[0]))));
    });
}
VYR_TEST_HOOK("dump_text", dump_text_hook)

PyObject* host_name_text_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("host_name_text", std::array{"buffer"}, args, nargs, kwnames);
        // The buffer is handed over as raw bytes, so trailing bytes or a missing terminator reach
        // host_name_text exactly as given.
        return py_text(machine::host_name_text(bytes_arg("buffer", a[0])));
    });
}
VYR_TEST_HOOK("host_name_text", host_name_text_hook)

// (name, version)
PyObject* os_release_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("os_release", std::array{"os_release", "lsb_release"}, args, nargs, kwnames);
        // Both inputs are required bytes; how the two sources combine into one name and version is
        // left to os_release_of.
        const auto release = machine::os_release_of(bytes_arg("os_release", a[0]), bytes_arg("lsb_release", a[1]));
        // The "N" format hands the references released from py_text over to the tuple, so no extra
        // reference is left behind.
        return Ref::checked(Py_BuildValue("(NN)", py_text(release.name).release(), py_text(release.version).release()));
    });
}
VYR_TEST_HOOK("os_release", os_release_hook)

// `entries`: a list of (is_link_layer, address bytes).
PyObject* mac_text_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("mac_text", std::array{"entries"}, args, nargs, kwnames);
        // PySequence_List accepts any iterable and makes a new list that items owns; it keeps
        // every entry, and so the bytes views pushed below, alive until mac_text has run.
        Ref items = Ref::checked(PySequence_List(a[0]));
        std::vector<machine::InterfaceAddress> entries;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(items.get(), i);
            // Each entry must be a tuple of exactly two items; a list pair is rejected.
            if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) raise(PyExc_TypeError, "expected (bool, bytes)");
            // Only the True singleton marks a link-layer address; 1 or any other truthy value is
            // taken as false.
            entries.push_back({PyTuple_GET_ITEM(entry, 0) == Py_True, bytes_arg("entries", PyTuple_GET_ITEM(entry, 1))});
        }
        return py_text(machine::mac_text(entries));
    });
}
VYR_TEST_HOOK("mac_text", mac_text_hook)

// (count, brand)
PyObject* processors_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("processors", std::array{"cpuinfo"}, args, nargs, kwnames);
        const auto found = machine::processors_of(bytes_arg("cpuinfo", a[0]));
        // The count goes out through py_size and the brand as text, in the order the comment above
        // the hook gives.
        return Ref::checked(Py_BuildValue("(NN)", py_size(found.count).release(), py_text(found.brand).release()));
    });
}
VYR_TEST_HOOK("processors", processors_hook)

PyObject* memory_total_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        const auto a = args::bind("memory_total", std::array{"meminfo"}, args, nargs, kwnames);
        // The total is returned as a Python int from an unsigned value, so the hook never yields a
        // negative number.
        return Ref::checked(PyLong_FromUnsignedLongLong(machine::memory_total_of(bytes_arg("meminfo", a[0]))));
    });
}
VYR_TEST_HOOK("memory_total", memory_total_hook)

// (hashed text, fingerprint)
PyObject* fingerprint_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        static constexpr std::array<const char*, 6> params = {"name", "mac", "cpu_brand", "total_memory", "arch", "os"};
        const auto a = args::bind("fingerprint", params, args, nargs, kwnames);
        // PyLong_AsUnsignedLongLong fails for a negative or non-int value; its error return is
        // checked through PyErr_Occurred because the failure value is also a valid total.
        const unsigned long long memory = PyLong_AsUnsignedLongLong(a[3]);
        if (PyErr_Occurred()) throw_pending();
        // The six fields are passed in the hook's parameter order; the text_arg views stay valid
        // because the arguments outlive this call.
        const std::string text = machine::fingerprint_text({args::text_arg("name", a[0]), args::text_arg("mac", a[1]),
                                                            args::text_arg("cpu_brand", a[2]), memory,
                                                            args::text_arg("arch", a[4]), args::text_arg("os", a[5])});
        const auto fingerprint = machine::fingerprint_of(text);
        // An empty result from fingerprint_of becomes RuntimeError instead of a fingerprint value.
        if (!fingerprint) raise(PyExc_RuntimeError, "SHA-256 digest unavailable");
        // Returning the hashed text beside the number lets a test check the input of the hash
        // apart from the digest.
        return Ref::checked(Py_BuildValue("(NN)", py_text(text).release(), PyLong_FromUnsignedLongLong(*fingerprint)));
    });
}
VYR_TEST_HOOK("fingerprint", fingerprint_hook)

}  // namespace
}  // namespace vyr::testing
