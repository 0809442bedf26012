// Reading the interpreter's syntax tree. Nodes are borrowed PyObject* for the duration of one
// call; each read fetches one attribute from the live object. Three outcomes per read:
// success, absent (try_attr, dict_get, as_list's skip policy) or a raised Python error.
#pragma once

#include "core/class_cache.hpp"
#include "core/kind.hpp"
#include "core/ref.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// --- attribute reads -------------------------------------------------------------------
//
// The reads below answer from the class cache where it knows the node's class (the common
// case, inline) and otherwise through the reads in access.cpp.

namespace detail {
Ref get_attr_uncached(PyObject* node, PyObject* name);
Ref try_attr_uncached(PyObject* node, PyObject* name) noexcept;
Kind node_kind_uncached(PyObject* node);
}  // namespace detail

// Required read: an absent attribute or any other failure raises.
inline Ref get_attr(PyObject* node, PyObject* name) {
    if (PyObject* value = class_cache::hinted_field(node, name)) return Ref::borrow(value);
    return detail::get_attr_uncached(node, name);
}

// Tolerant read: any failure is discarded and yields an empty Ref.
inline Ref try_attr(PyObject* node, PyObject* name) noexcept {
    if (PyObject* value = class_cache::hinted_field(node, name)) return Ref::borrow(value);
    return detail::try_attr_uncached(node, name);
}

// The text of node.__class__.__name__.
std::string node_kind_name(PyObject* node);

// node_kind_name mapped onto Kind. A subclass of an ast class has its own name, so it is
// Kind::Other unless its name is itself an ast class name.
inline Kind node_kind(PyObject* node) {
    if (const class_cache::Entry* hit = class_cache::find(Py_TYPE(node))) return hit->kind;
    return detail::node_kind_uncached(node);
}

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

// Whether the statements of `list`, the body of the parsed module `tree`, may be released one by
// one once analysed: only the caller's references reach the tree (no weak reference either) and
// the list (besides the tree's own field). Nobody else can then observe the release, and each
// statement's subtree is freed while it is still in the processor's caches instead of all at
// once at the end.
bool may_release_items(PyObject* tree, PyObject* list) noexcept;

// Replaces item `index` of `list` by None, releasing what it held.
void release_item(PyObject* list, Py_ssize_t index) noexcept;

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

// Follows a chain of nodes one field at a time (an Attribute's `value`, a Call's `func`). A
// hand-built tree may close such a chain into a cycle: Brent's check finds it within twice the
// chain's length, without bounding an honest chain, and raises RecursionError; so does a chain
// longer than any parser could build (objects that make a new node at every read). The node
// compared against is held, so its address cannot be taken over by a new object meanwhile.
class NodeChain {
public:
    // `what` names the chain in the error, e.g. "attribute chain".
    NodeChain(PyObject* start, const char* what) : current_(Ref::borrow(start)), marker_(current_), what_(what) {}

    PyObject* get() const noexcept { return current_.get(); }
    const Ref& ref() const noexcept { return current_; }
    Ref take() noexcept { return std::move(current_); }

    // Moves on to `next`; raises RecursionError when the chain has come back to a node it passed.
    void advance(Ref next) {
        current_ = std::move(next);
        if (current_.get() == marker_.get() || ++length_ > kLongest) raise_cycle();
        if (++steps_ == power_) {
            marker_ = current_;
            power_ *= 2;
            steps_ = 0;
        }
    }

private:
    // Far beyond any chain the parser builds from a source that fits in memory.
    static constexpr std::size_t kLongest = std::size_t{1} << 26;
    [[noreturn]] void raise_cycle() const;

    Ref current_;
    Ref marker_;
    const char* what_;
    std::size_t power_ = 1, steps_ = 0, length_ = 0;
};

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
// patched `ast.parse` leaves the state to the outer one). While the call lets other threads
// run (ReleaseGil), they have the collector as the caller had it.
class CallScope {
public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    bool collector_was_enabled_;
};

// Around a stretch where this thread lets other threads run: gives the collector back when
// this thread's call paused it, and pauses it again afterwards.
bool resume_collector_for_other_threads() noexcept;
void pause_collector_again(bool resumed) noexcept;

// A str of `text` shared within the current call from Python: the same text gives the same
// object until the outermost call returns (from then on the result holds what it uses). Outside
// a call, a new str.
Ref shared_text(std::string_view text);

// --- long calls --------------------------------------------------------------------------

namespace detail {
// Visits left until the next look at pending signals, per thread.
extern constinit thread_local std::uint32_t t_visits_until_signal_check;
// Runs the handlers of pending signals; raises what a handler raises (KeyboardInterrupt).
[[gnu::noinline, gnu::cold]] void check_signals();
}  // namespace detail

// Visits between two looks at pending signals: a few thousand nodes take well under a
// millisecond, and a look costs about as much as one node.
inline constexpr std::uint32_t kVisitsPerSignalCheck = 4096;

// Counts one visited node. Every few thousand visits the handlers of pending signals run, so
// Ctrl-C ends a long walk with KeyboardInterrupt instead of when the call returns.
inline void count_visit() {
    if (--detail::t_visits_until_signal_check == 0) [[unlikely]] detail::check_signals();
}

// Guards one level of native recursion over the tree, and counts it as a visit: raises
// RecursionError when the native stack of this thread has come down to its floor. The floor is
// measured from the thread's own stack bounds and leaves a reserve for the deepest frame between
// two guards, calls back into the interpreter (which applies its own recursion limit to any
// Python code they run) and the unwinding after the error; the interpreter's recursion limit,
// a count of Python frames, does not bound the native recursion.
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where = " while analysing source") {
        const std::uintptr_t here = stack_position();
        if (here < t_stack_floor) [[unlikely]] below_floor(here, where);
        count_visit();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

private:
    // The lowest frame address allowed on this thread; the largest address until measured, so
    // that the first guard of a thread measures it.
    static constinit thread_local std::uintptr_t t_stack_floor;

    static std::uintptr_t stack_position() noexcept {
#if defined(__x86_64__)
        std::uintptr_t sp;
        asm("mov %%rsp, %0" : "=r"(sp));
        return sp;
#else
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
    }

    // Measures the floor on a thread's first guard; raises when `here` is below it.
    [[gnu::noinline, gnu::cold]] static void below_floor(std::uintptr_t here, const char* where);
};

}  // namespace vyr
