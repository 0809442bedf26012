#include "core/access.hpp"

#include "core/attrs.hpp"
#include "core/build.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

VYR_REGISTER_NAMES(attr)

namespace vyr {
namespace {

// --- kind names --------------------------------------------------------------------------

struct KindName {
    std::string_view name;
    Kind kind;
};

constexpr KindName kKindNames[] = {
#define X(n) {#n, Kind::n},
#include "core/kinds.def"
#undef X
};

static_assert(std::is_sorted(std::begin(kKindNames), std::end(kKindNames),
                             [](const KindName& a, const KindName& b) { return a.name < b.name; }),
              "kinds.def must stay sorted for the binary search");

Kind kind_from_name(std::string_view name) noexcept {
    const auto* it = std::lower_bound(std::begin(kKindNames), std::end(kKindNames), name,
                                      [](const KindName& k, std::string_view n) { return k.name < n; });
    return (it != std::end(kKindNames) && it->name == name) ? it->kind : Kind::Other;
}

// --- native stack budget ------------------------------------------------------------------

// The lowest address the analysis may recurse down to on this thread: the bottom of the
// thread's stack plus a reserve for the deepest frame between two guards, the interpreter's
// own frames when the analysis calls back into it, and the unwinding after an error. The
// reserve is a quarter of the stack, at least 256 KiB, but never more than half of it, so a
// thread started with a small stack (threading.stack_size) still gets a floor. 0 when the
// bounds cannot be read: then nothing is checked.
std::uintptr_t stack_floor_of_this_thread() noexcept {
    pthread_attr_t attrs;
    if (pthread_getattr_np(pthread_self(), &attrs) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attrs, &low, &size);
    pthread_attr_destroy(&attrs);
    if (rc != 0 || low == nullptr || size == 0) return 0;
    const std::size_t reserve = std::min<std::size_t>(std::max<std::size_t>(size / 4, 256 * 1024), size / 2);
    return reinterpret_cast<std::uintptr_t>(low) + reserve;
}

}  // namespace

// --- per-call kind cache --------------------------------------------------------------------

struct CallScope::Impl {
    struct Entry {
        PyTypeObject* type = nullptr;
        Kind kind = Kind::Other;
        bool fields_in_dict = false;  // see fields_live_in_instance_dict
        Ref name;    // holds the class name alive for the views handed out
        Ref holder;  // holds the class itself, so its address cannot be reused by another
    };
    static constexpr std::size_t kSlots = 512;  // a power of two, well above the ~120 ast classes
    std::array<Entry, kSlots> slots{};
    std::size_t used = 0;
    Impl* prev = nullptr;
    std::vector<Ref> keep_alive;  // class names of uncached reads, for the views handed out

    static std::size_t slot_of(PyTypeObject* t) noexcept {
        auto h = reinterpret_cast<std::uintptr_t>(t);
        h ^= h >> 9;
        return (h >> 4) & (kSlots - 1);
    }
    Entry* find(PyTypeObject* t) noexcept {
        for (std::size_t i = slot_of(t);; i = (i + 1) & (kSlots - 1)) {
            if (slots[i].type == t) return &slots[i];
            if (slots[i].type == nullptr) return nullptr;
        }
    }
    Entry* insert(PyTypeObject* t, Kind kind, bool fields_in_dict, Ref name) noexcept {
        if (used * 2 >= kSlots) return nullptr;  // keep probes short; uncached reads still work
        std::size_t i = slot_of(t);
        while (slots[i].type != nullptr) i = (i + 1) & (kSlots - 1);
        ++used;
        slots[i].type = t;
        slots[i].holder = Ref::borrow(reinterpret_cast<PyObject*>(t));
        slots[i].kind = kind;
        slots[i].fields_in_dict = fields_in_dict;
        slots[i].name = std::move(name);
        return &slots[i];
    }
};

namespace {

thread_local CallScope::Impl* t_scope = nullptr;

// True when instances of `t` report `t` itself as their `__class__` for certain: the
// attribute lookup is the generic one and no class in the MRO redefines `__class__`.
// Only then may the kind of one instance stand for all instances of the class.
bool class_attribute_is_standard(PyTypeObject* t) noexcept {
    if (t->tp_getattro != PyObject_GenericGetAttr) return false;
    if (Py_TYPE(reinterpret_cast<PyObject*>(t)) != &PyType_Type) return false;
    PyObject* mro = t->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (base == &PyBaseObject_Type) return true;
        PyObject* dict = base->tp_dict;
        if (dict == nullptr) continue;
        PyObject* found = PyDict_GetItemWithError(dict, attr::dunder_class);
        if (found != nullptr) return false;
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    return false;
}

bool is_dunder(PyObject* key) noexcept {
    if (!PyUnicode_Check(key)) return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(key);
    if (n < 4) return false;
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    return PyUnicode_READ(kind, data, 0) == '_' && PyUnicode_READ(kind, data, 1) == '_' &&
           PyUnicode_READ(kind, data, n - 1) == '_' && PyUnicode_READ(kind, data, n - 2) == '_';
}

// True when a plain field read of an instance of `t` (generic attribute lookup, already
// checked) is answered by its instance dictionary whenever that holds the name: the instances
// have a dictionary at a fixed offset, and no class of the MRO below `object` defines a data
// descriptor under a name that is not a dunder (a field is never one). The parser's own node
// classes pass; so does a subclass that only adds methods or class defaults.
bool fields_live_in_instance_dict(PyTypeObject* t) noexcept {
    if (t->tp_dictoffset <= 0) return false;
    PyObject* mro = t->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (base == &PyBaseObject_Type) return true;
        PyObject* dict = base->tp_dict;
        if (dict == nullptr) continue;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (Py_TYPE(value)->tp_descr_set != nullptr && !is_dunder(key)) return false;
        }
    }
    return false;
}

struct KindRead {
    std::string_view name;
    Kind kind;
};

KindRead read_kind(PyObject* node) {
    PyTypeObject* type = Py_TYPE(node);
    CallScope::Impl* scope = t_scope;
    if (scope != nullptr) {
        if (auto* hit = scope->find(type)) return {text_of(hit->name.get()), hit->kind};
    }
    Ref cls = get_attr(node, attr::dunder_class);
    Ref name = get_attr(cls.get(), attr::dunder_name);
    const std::string_view text = text_of(name.get());
    const Kind kind = kind_from_name(text);
    if (scope != nullptr && cls.get() == reinterpret_cast<PyObject*>(type) && class_attribute_is_standard(type)) {
        if (auto* entry = scope->insert(type, kind, fields_live_in_instance_dict(type), name)) {
            return {text_of(entry->name.get()), kind};
        }
    }
    // Uncached: keep the name object alive as long as the view may be used.
    if (scope != nullptr) {
        scope->keep_alive.push_back(std::move(name));
    } else {
        thread_local Ref last_name;
        last_name = std::move(name);
    }
    return {text, kind};
}

}  // namespace

CallScope::CallScope() noexcept : impl_(new (std::nothrow) Impl) {
    if (impl_ != nullptr) {
        impl_->prev = t_scope;
        t_scope = impl_;
    }
}

CallScope::~CallScope() {
    if (impl_ != nullptr) {
        t_scope = impl_->prev;
        delete impl_;
    }
}

constinit thread_local std::uint32_t detail::t_visits_until_signal_check = kVisitsPerSignalCheck;

void detail::check_signals() {
    t_visits_until_signal_check = kVisitsPerSignalCheck;
    if (PyErr_CheckSignals() < 0) throw_pending();
}

constinit thread_local std::uintptr_t RecursionGuard::t_stack_floor = UINTPTR_MAX;

void RecursionGuard::below_floor(std::uintptr_t here, const char* where) {
    if (t_stack_floor == UINTPTR_MAX) {
        t_stack_floor = stack_floor_of_this_thread();
        if (here >= t_stack_floor) return;
    }
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s (native stack)", where);
    throw_pending();
}

// --- attribute reads -------------------------------------------------------------------------

namespace {

// The field `name` of a node whose class is cached and keeps its fields in the instance
// dictionary, read straight from that dictionary (borrowed); null when the class is not such a
// class or the dictionary lacks the name, and the generic lookup must answer. This skips the
// descriptor search of the generic lookup, which the class check has already done once per call.
PyObject* instance_field(PyObject* node, PyObject* name) noexcept {
    CallScope::Impl* scope = t_scope;
    if (scope == nullptr) return nullptr;
    PyTypeObject* type = Py_TYPE(node);
    const auto* hit = scope->find(type);
    if (hit == nullptr || !hit->fields_in_dict) return nullptr;
    PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(node) + type->tp_dictoffset);
    if (dict == nullptr || !PyDict_CheckExact(dict)) return nullptr;
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && PyErr_Occurred()) PyErr_Clear();  // the generic lookup will say why
    return value;
}

}  // namespace

Ref get_attr(PyObject* node, PyObject* name) {
    if (PyObject* value = instance_field(node, name)) return Ref::borrow(value);
    return Ref::checked(PyObject_GetAttr(node, name));
}

Ref try_attr(PyObject* node, PyObject* name) noexcept {
    if (PyObject* value = instance_field(node, name)) return Ref::borrow(value);
    PyObject* value = nullptr;
    // An absent attribute sets no error; any other failure is discarded as well.
#if PY_VERSION_HEX >= 0x030D0000
    if (PyObject_GetOptionalAttr(node, name, &value) < 0) PyErr_Clear();
#else
    if (_PyObject_LookupAttr(node, name, &value) < 0) PyErr_Clear();
#endif
    return Ref::steal(value);
}

std::string_view node_kind_name(PyObject* node) { return read_kind(node).name; }

Kind node_kind(PyObject* node) {
    // The hottest read of the analysis: a cached class needs neither its name nor its text.
    if (CallScope::Impl* scope = t_scope) {
        if (const auto* hit = scope->find(Py_TYPE(node))) return hit->kind;
    }
    return read_kind(node).kind;
}

std::string_view text_of(PyObject* obj) {
    if (obj == nullptr || !PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %s", obj ? Py_TYPE(obj)->tp_name : "nothing");
        throw_pending();
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw_pending();
    return {data, static_cast<std::size_t>(size)};
}

Ref exact_text(PyObject* text) {
    if (PyUnicode_CheckExact(text)) return Ref::borrow(text);
    return py_text(text_of(text));
}

std::string matchable_text(PyObject* text) {
    if (!PyUnicode_Check(text)) text_of(text);  // raises the usual TypeError
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return {data, static_cast<std::size_t>(size)};
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_pending();
    PyErr_Clear();
    Ref bytes = Ref::checked(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

std::string lowered_text(PyObject* text) {
    if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text)) {
        std::string out(text_of(text));
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Unicode case mapping can change lengths (one letter may lower to two); the
    // interpreter's own str.lower applies it.
    Ref plain = Ref::checked(PyUnicode_FromObject(text));
    Ref lowered = Ref::checked(PyObject_CallMethodNoArgs(plain.get(), attr::lower));
    return matchable_text(lowered.get());
}

Ref line_number_of(PyObject* node) { return get_attr(node, attr::lineno); }

ListItems as_list_or_raise(PyObject* obj, const char* what) {
    if (obj == nullptr || !PyList_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be a list, not %s", what, obj ? Py_TYPE(obj)->tp_name : "nothing");
        throw_pending();
    }
    return ListItems(obj);
}

// --- tolerant readers ----------------------------------------------------------------------

Ref dict_get(PyObject* dict, PyObject* key) noexcept {
    if (dict == nullptr || !PyDict_Check(dict)) return {};
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (value == nullptr) {
        PyErr_Clear();
        return {};
    }
    return Ref::borrow(value);
}

std::optional<bool> bool_of(PyObject* obj) noexcept {
    if (obj == nullptr) return std::nullopt;
    if (PyBool_Check(obj)) return obj == Py_True;
    const std::string_view type_name = Py_TYPE(obj)->tp_name;
    if (type_name == "numpy.bool_" || type_name == "numpy.bool") {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) {
            PyErr_Clear();
            return std::nullopt;
        }
        return truth != 0;
    }
    return std::nullopt;
}

bool flag_of(PyObject* obj, bool fallback) noexcept { return bool_of(obj).value_or(fallback); }

std::int32_t int_of(PyObject* obj) noexcept {
    if (obj == nullptr || !PyLong_Check(obj)) return 0;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) return 0;
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(value);
}

// --- names -----------------------------------------------------------------------------------

void NodeChain::raise_cycle() const {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded while analysing source (%s %s)",
                 length_ > kLongest ? "over-long" : "cyclic", what_);
    throw_pending();
}

std::string dotted_name(PyObject* node) {
    // Walk down the chain of `value`s, remembering each `attr`, then join from the root.
    std::vector<Ref> attrs;
    NodeChain chain(node, "attribute chain");
    for (;;) {
        const Kind kind = node_kind(chain.get());
        if (kind == Kind::Attribute) {
            attrs.push_back(get_attr(chain.get(), attr::attr));
            text_of(attrs.back().get());
            chain.advance(get_attr(chain.get(), attr::value));
            continue;
        }
        std::string out;
        if (kind == Kind::Name) {
            Ref id = get_attr(chain.get(), attr::id);
            out = text_of(id.get());
        } else {
            out = "unknown";
        }
        for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
            out += '.';
            out += text_of(it->get());
        }
        return out;
    }
}

// --- arithmetic --------------------------------------------------------------------------------

std::int32_t truncated_percentage(long long a, long long b) noexcept {
    if (b <= 0) return 0;
    const double product = static_cast<double>(a) / static_cast<double>(b) * 100.0;
    if (std::isnan(product)) return 0;
    if (product >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (product <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}

}  // namespace vyr
