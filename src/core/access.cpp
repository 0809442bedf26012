#include "core/access.hpp"

#include "core/attrs.hpp"
#include "core/build.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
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

struct KindRead {
    std::string name;
    Kind kind;
};

// The uncached read: `__class__`, then its `__name__`; a class that reports itself as the
// instance's class is remembered for the reads to come.
KindRead read_kind(PyObject* node) {
    Ref cls = get_attr(node, attr::dunder_class);
    Ref name = get_attr(cls.get(), attr::dunder_name);
    KindRead read{std::string(text_of(name.get())), Kind::Other};
    read.kind = kind_from_name(read.name);
    PyTypeObject* type = Py_TYPE(node);
    if (cls.get() == reinterpret_cast<PyObject*>(type)) class_cache::remember(type, read.kind, name.get());
    return read;
}

}  // namespace

// --- per-call state ----------------------------------------------------------------------------

namespace {

// The texts shared within the calls running on this thread: an open-addressing table of str
// objects (each held by a reference) keyed by their UTF-8 bytes; emptied when the outermost call
// returns, so nothing is held once the thread leaves the module.
class SharedTexts {
public:
    int depth = 0;

    // The str of `text` in the table, or null.
    PyObject* find(std::string_view text, std::uint64_t hash) const noexcept {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask(); slots_[i].object != nullptr; i = (i + 1) & mask()) {
            if (slots_[i].hash == hash && utf8_of(slots_[i].object) == text) return slots_[i].object;
        }
        return nullptr;
    }

    // Adds `object` (a str whose UTF-8 bytes hash to `hash`), taking a reference.
    void add(PyObject* object, std::uint64_t hash) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::size_t i = hash & mask();
        while (slots_[i].object != nullptr) i = (i + 1) & mask();
        Py_INCREF(object);
        slots_[i] = {hash, object};
        ++count_;
    }

    void release() noexcept {
        if (count_ == 0) return;
        for (Slot& slot : slots_) Py_CLEAR(slot.object);
        count_ = 0;
        // A table grown by one large source does not stay large.
        if (slots_.size() > kFirstSize * 16) std::vector<Slot>().swap(slots_);
    }

    // Eight bytes at a time: callee names are short, and the table only needs a spread.
    static std::uint64_t hash_of(std::string_view text) noexcept {
        constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = text.size() * kMultiplier;
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            h = (h ^ word) * kMultiplier;
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, text.data() + at, text.size() - at);
        h = (h ^ tail) * kMultiplier;
        return h ^ (h >> 32);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        PyObject* object = nullptr;
    };
    static constexpr std::size_t kFirstSize = 64;  // a power of two

    std::size_t mask() const noexcept { return slots_.size() - 1; }

    // The str's UTF-8 bytes (every str in the table was made from UTF-8 text); should the
    // interpreter fail to provide them, a view that matches no callee name.
    static std::string_view utf8_of(PyObject* object) noexcept {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (data == nullptr) {
            PyErr_Clear();
            return {};
        }
        return {data, static_cast<std::size_t>(size)};
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? kFirstSize : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.object == nullptr) continue;
            std::size_t i = slot.hash & mask();
            while (slots_[i].object != nullptr) i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

thread_local SharedTexts t_shared;

}  // namespace

// Whether a call on this thread has paused the collector (and will turn it on again).
thread_local bool t_collector_paused = false;

CallScope::CallScope() noexcept : collector_was_enabled_(PyGC_Disable() != 0) {
    ++t_shared.depth;
    if (collector_was_enabled_) t_collector_paused = true;
}

CallScope::~CallScope() {
    if (--t_shared.depth == 0) t_shared.release();
    if (collector_was_enabled_) {
        t_collector_paused = false;
        PyGC_Enable();
    }
}

bool resume_collector_for_other_threads() noexcept {
    if (!t_collector_paused) return false;
    PyGC_Enable();
    return true;
}

void pause_collector_again(bool resumed) noexcept {
    if (resumed) PyGC_Disable();
}

Ref shared_text(std::string_view text) {
    if (t_shared.depth == 0) return py_text(text);
    const std::uint64_t hash = SharedTexts::hash_of(text);
    if (PyObject* found = t_shared.find(text, hash)) return Ref::borrow(found);
    Ref made = py_text(text);
    t_shared.add(made.get(), hash);
    return made;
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

// The instance dictionary of `node`, whose class keeps one at a fixed offset; null when the
// node has none (yet) or it is not a plain dict.
PyObject* instance_dict(PyObject* node, PyTypeObject* type) noexcept {
    PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(node) + type->tp_dictoffset);
    return dict != nullptr && PyDict_CheckExact(dict) ? dict : nullptr;
}

// The value of the entry of `dict` whose key is the very object `name`, searched from the start,
// and where the search finds it; null when no key is that object.
PyObject* entry_of(PyObject* dict, PyObject* name, Py_ssize_t& position) noexcept {
    Py_ssize_t pos = 0;
    Py_ssize_t before = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (key == name) {
            position = before;
            return value;
        }
        before = pos;
    }
    return nullptr;
}

// What the instance dictionary says of a field read.
struct InstanceRead {
    PyObject* value = nullptr;  // the field (borrowed), when found
    bool absent = false;        // not found, and the generic lookup would find nothing either
};

// True when the generic lookup of `name` on instances of `type` finds exactly what the instance
// dictionary holds: the class reads attributes the generic way and neither it nor its bases
// have an attribute of that name (no descriptor, no class-level default).
bool only_in_instance_dict(PyTypeObject* type, PyObject* name) noexcept {
    return type->tp_getattro == PyObject_GenericGetAttr && _PyType_Lookup(type, name) == nullptr;
}

// The field `name` of a node whose class is cached and keeps that field in the instance
// dictionary, read straight from that dictionary (borrowed); nothing found, without `absent`,
// when the generic lookup must answer. This skips the descriptor search of the generic lookup,
// which the class cache has already done once for the class; a field hint skips the hashing as
// well.
InstanceRead instance_field(PyObject* node, PyObject* name) noexcept {
    PyTypeObject* type = Py_TYPE(node);
    class_cache::FieldHint& hint = class_cache::hint_slot(type, name);
    const unsigned int version = type->tp_version_tag;
    PyObject* dict = nullptr;
    bool absent_from_class = false;
    if (hint.type == type && hint.name == name && hint.version == version && version != 0) {
        dict = instance_dict(node, type);
        if (dict == nullptr) return {};
        Py_ssize_t pos = hint.position;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        if (PyDict_Next(dict, &pos, &key, &value) && key == name) return {value};
        absent_from_class = hint.position == class_cache::kAbsentField;
    } else {
        const class_cache::Entry* hit = class_cache::find(type);
        if (hit == nullptr || !class_cache::field_in_dict(*hit, name)) return {};
        dict = instance_dict(node, type);
        if (dict == nullptr) return {};
        Py_ssize_t position = 0;
        if (PyObject* value = entry_of(dict, name, position)) {
            hint = {type, name, version, position};
            return {value};
        }
        if (only_in_instance_dict(type, name)) {
            hint = {type, name, version, class_cache::kAbsentField};
            absent_from_class = true;
        }
    }
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && PyErr_Occurred()) {
        PyErr_Clear();  // the generic lookup will say why
        return {};
    }
    return {value, value == nullptr && absent_from_class};
}

}  // namespace

Ref detail::get_attr_uncached(PyObject* node, PyObject* name) {
    // An absent field takes the generic lookup, which raises the interpreter's own error.
    if (PyObject* value = instance_field(node, name).value) return Ref::borrow(value);
    return Ref::checked(PyObject_GetAttr(node, name));
}

Ref detail::try_attr_uncached(PyObject* node, PyObject* name) noexcept {
    const InstanceRead read = instance_field(node, name);
    if (read.value != nullptr) return Ref::borrow(read.value);
    if (read.absent) return Ref();
    PyObject* value = nullptr;
    // An absent attribute sets no error; any other failure is discarded as well.
#if PY_VERSION_HEX >= 0x030D0000
    if (PyObject_GetOptionalAttr(node, name, &value) < 0) PyErr_Clear();
#else
    if (_PyObject_LookupAttr(node, name, &value) < 0) PyErr_Clear();
#endif
    return Ref::steal(value);
}

std::string node_kind_name(PyObject* node) {
    if (const class_cache::Entry* hit = class_cache::find(Py_TYPE(node))) return std::string(text_of(hit->name));
    return read_kind(node).name;
}

Kind detail::node_kind_uncached(PyObject* node) { return read_kind(node).kind; }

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

bool may_release_items(PyObject* tree, PyObject* list) noexcept {
    if (Py_REFCNT(tree) != 1 || !PyList_CheckExact(list) || Py_REFCNT(list) != 2) return false;
    const Py_ssize_t offset = Py_TYPE(tree)->tp_weaklistoffset;
    if (offset < 0) return false;
    return offset == 0 || *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(tree) + offset) == nullptr;
}

void release_item(PyObject* list, Py_ssize_t index) noexcept {
    if (index >= PyList_GET_SIZE(list)) return;
    PyObject* old = PyList_GET_ITEM(list, index);
    Py_INCREF(Py_None);
    PyList_SET_ITEM(list, index, Py_None);
    Py_XDECREF(old);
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
