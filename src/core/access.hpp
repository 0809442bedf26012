// Reading the interpreter's syntax tree. Nodes are borrowed PyObject* for the duration of one
// call; each read fetches one attribute from the live object. Three outcomes per read:
// success, absent (try_attr, dict_get, as_list's skip policy) or a raised Python error.
#pragma once

#include "core/ref.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// The concrete node classes of the `ast` module; Other is any other class name.
enum class Kind : std::uint8_t {
    Other,
#define X(name) name,
#include "core/kinds.def"
#undef X
};

// --- attribute reads -------------------------------------------------------------------

// Required read: an absent attribute or any other failure raises.
Ref get_attr(PyObject* node, PyObject* name);

// Tolerant read: any failure is discarded and yields an empty Ref.
Ref try_attr(PyObject* node, PyObject* name) noexcept;

// The text of node.__class__.__name__.
std::string node_kind_name(PyObject* node);

// node_kind_name mapped onto Kind. A subclass of an ast class has its own name, so it is
// Kind::Other unless its name is itself an ast class name.
Kind node_kind(PyObject* node);

// The UTF-8 text of a str (or subclass); anything else raises TypeError. The view borrows
// the string's own buffer and is valid while the object lives.
std::string_view text_of(PyObject* obj);

// A str read from the tree as an exact str for a result key or value: the object itself when it
// is one, else a plain copy (a str subclass must not leak into the result). Not a str raises.
Ref exact_text(PyObject* text);

// The UTF-8 bytes of a str for matching against pattern words, never for output: a lone
// surrogate, which has no UTF-8 form, keeps its own three-byte encoding, which no pattern
// word contains, so such text is judged like any other instead of failing. Not a str raises.
std::string matchable_text(PyObject* text);

// str.lower() of a str (full Unicode case mapping; ASCII text is lowered natively), as
// matchable_text. A str subclass is lowered as a plain str, so no overriding method runs.
std::string lowered_text(PyObject* text);

// The line number of a node, unconverted.
Ref line_number_of(PyObject* node);

// --- lists -------------------------------------------------------------------------------

// The items of a list, in order, each handed out as a new reference. The length is re-read
// at every step, so a list that changes while it is walked is never read out of bounds.
class ListItems {
public:
    explicit ListItems(PyObject* list) noexcept : list_(list) {}

    class iterator {
    public:
        iterator(PyObject* list, Py_ssize_t i) noexcept : list_(list), i_(i) {}
        Ref operator*() const noexcept { return Ref::borrow(PyList_GET_ITEM(list_, i_)); }
        iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator&) const noexcept { return list_ && i_ < PyList_GET_SIZE(list_); }

    private:
        PyObject* list_;
        Py_ssize_t i_;
    };

    iterator begin() const noexcept { return {list_, 0}; }
    iterator end() const noexcept { return {list_, 0}; }
    Py_ssize_t size() const noexcept { return list_ ? PyList_GET_SIZE(list_) : 0; }
    bool empty() const noexcept { return size() == 0; }

private:
    PyObject* list_;
};

// Skip policy: a value that is not a list (or subclass) has no items.
inline ListItems as_list(PyObject* obj) noexcept {
    return ListItems(obj != nullptr && PyList_Check(obj) ? obj : nullptr);
}

// Raise policy: a value that is not a list raises TypeError.
ListItems as_list_or_raise(PyObject* obj, const char* what);

// --- tolerant readers of result dictionaries -------------------------------------------

// The value under `key` when `dict` is a dict that holds it; otherwise empty.
Ref dict_get(PyObject* dict, PyObject* key) noexcept;

// The value of a bool (or NumPy boolean); nothing for anything else.
std::optional<bool> bool_of(PyObject* obj) noexcept;

// A bool (or NumPy boolean) gives its value; anything else gives `fallback`.
bool flag_of(PyObject* obj, bool fallback) noexcept;

// An int (bool included) within 32 bits gives its value; anything else gives 0.
std::int32_t int_of(PyObject* obj) noexcept;

// --- names -------------------------------------------------------------------------------

// "a.b.c" for a chain of Name and Attribute nodes; "unknown" where the chain holds any
// other node (so get_app().route gives "unknown.route").
std::string dotted_name(PyObject* node);

// --- arithmetic ------------------------------------------------------------------------

// a / b * 100 in double precision, truncated toward zero and clamped to 32 bits; 0 when b
// is not positive. The quotient comes first: 29 of 100 gives 28, not 29.
std::int32_t truncated_percentage(long long a, long long b) noexcept;

// --- per-call state --------------------------------------------------------------------

// One per call from Python into the module, around the whole call (the parse included). It
// pauses the cyclic garbage collector: the objects one call creates (the parser's tree, the
// result document) form no reference cycles, so a collection during the call would only
// traverse the live tree again and again. The collector's state at entry comes back on every
// exit, an exception included; a collector that the caller had turned off stays off, and no
// collection is ever run from here. Scopes nest (a call that re-enters the module through a
// patched `ast.parse` leaves the state to the outer one).
class CallScope {
public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    bool collector_was_enabled_;
};

// A str of `text` shared within the current call from Python: the same text gives the same
// object until the outermost call returns (from then on the result holds what it uses). Outside
// a call, a new str.
Ref shared_text(std::string_view text);

// Guards one level of native recursion over the tree: raises RecursionError when the
// interpreter's recursion limit or the native stack budget is reached.
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where = " while analysing source");
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace vyr
