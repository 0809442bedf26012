/*
 * Turns annotation syntax nodes into type strings and answers questions about such strings by
 * plain text matching: optional, generic, union, literal, protocol and callable tests, the base
 * type, union members, bracket depth and parameter count. render_annotation and render_slice call
 * each other down the node tree and write "unknown" for any shape they do not handle, so rendering
 * always yields a string. type_facts_of runs the tests once. write_shape_tests and analyze_type
 * copy those results into a record, and analyze_type adds the member, base and parameter lists.
 * type_text hands back a shared interned str for the commonest names and a new str otherwise.
 */
#include "analysis/types/type_strings.hpp"

#include "analysis/types/type_keys.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"

#include <algorithm>
#include <limits>

VYR_REGISTER_NAMES(type_key)
VYR_REGISTER_NAMES(type_name)

namespace vyr::types {
namespace {

// Written in place of any node or constant that cannot be rendered, and returned by base_type_view
// when every member of a union is None.
constexpr std::string_view kUnknown = "unknown";

bool contains(std::string_view t, std::string_view needle) noexcept { return t.find(needle) != std::string_view::npos; }

// Counts are kept in long long and saturated here rather than wrapped, so a string with more than
// INT32_MAX brackets reports INT32_MAX.
std::int32_t clamp32(long long value) noexcept {
    return static_cast<std::int32_t>(
        std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Appends the UTF-8 text of a str; false (error cleared) when it has none, for example a
// string holding a lone surrogate.
bool append_utf8(PyObject* text, std::string& out) noexcept {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return false;
    }
    out.append(data, static_cast<std::size_t>(size));
    return true;
}

// A literal inside an annotation: a str is a forward reference and renders as its text;
// None, Ellipsis and numbers render as Python writes them; anything else is unknown.
void append_constant(PyObject* node, std::string& out) {
    Ref value = get_attr(node, attr::value);
    PyObject* v = value.get();
    if (PyUnicode_Check(v)) {
        if (!append_utf8(v, out)) out += kUnknown;
    } else if (v == Py_None) {
        out += "None";
    } else if (v == Py_Ellipsis) {
        out += "...";
    } else if (PyBool_Check(v)) {
        // bool is a subclass of int, so this test must come before the number branch; the text it
        // writes is the same as repr would give.
        out += (v == Py_True) ? "True" : "False";
    } else if (PyLong_Check(v) || PyFloat_Check(v)) {
        // repr fails for integers beyond the interpreter's digit limit.
        Ref text = Ref::steal(PyObject_Repr(v));
        if (!text) {
            PyErr_Clear();
            out += kUnknown;
        } else if (!PyUnicode_Check(text.get()) || !append_utf8(text.get(), out)) {
            out += kUnknown;
        }
    } else {
        out += kUnknown;
    }
}

void append_name(PyObject* node, PyObject* name, std::string& out) {
    Ref text = get_attr(node, name);
    out += text_of(text.get());
}

// Declared ahead because the two renderers recurse into each other: a Subscript's slice goes to
// render_slice, and a slice's parts come back to render_annotation.
void render_annotation(PyObject* node, std::string& out);
void render_slice(PyObject* node, std::string& out);

// The elements of a list joined with ", ", each rendered as an annotation.
void render_elements(PyObject* list, std::string& out) {
    // The separator goes only between items, so an empty list renders nothing and an empty Tuple
    // annotation becomes "tuple[]".
    bool first = true;
    for (Ref item : as_list(list)) {
        if (!first) out += ", ";
        first = false;
        render_annotation(item.get(), out);
    }
}

// `X | Y`: only the bit-or operator spells a union; the reads of a BinOp are tolerant.
void render_union(PyObject* node, std::string& out) {
    // For `int | None` this writes "int | None"; a chain such as `a | b | c` nests on the left and
    // renders as "a | b | c". Any other operator, for example `a + b`, gives "unknown".
    Ref op = try_attr(node, attr::op);
    if (!op || node_kind(op.get()) != Kind::BitOr) {
        out += kUnknown;
        return;
    }
    Ref left = try_attr(node, attr::left);
    Ref right = try_attr(node, attr::right);
    if (!left || !right) {
        out += kUnknown;
        return;
    }
    render_annotation(left.get(), out);
    out += " | ";
    render_annotation(right.get(), out);
}

void render_annotation(PyObject* node, std::string& out) {
    // A guard is taken at every level, since annotations can nest without limit through both
    // renderers.
    RecursionGuard guard(" while rendering an annotation");
    switch (node_kind(node)) {
        case Kind::Name:
            append_name(node, attr::id, out);
            return;
        // Dotted names render from the left, so `typing.Optional` gives "typing.Optional".
        case Kind::Attribute: {
            Ref value = get_attr(node, attr::value);
            render_annotation(value.get(), out);
            out += '.';
            append_name(node, attr::attr, out);
            return;
        }
        // For `dict[str, int]` the value renders as "dict" and the Tuple slice, through
        // render_slice, as bare "str, int", giving "dict[str, int]".
        case Kind::Subscript: {
            Ref value = get_attr(node, attr::value);
            render_annotation(value.get(), out);
            out += '[';
            Ref slice = get_attr(node, attr::slice);
            render_slice(slice.get(), out);
            out += ']';
            return;
        }
        case Kind::Constant:
            append_constant(node, out);
            return;
        case Kind::BinOp:
            render_union(node, out);
            return;
        // A tuple written as an annotation, for example `(int, str)`, renders as "tuple[int,
        // str]"; when elts is not a list only "tuple" is written.
        case Kind::Tuple: {
            Ref elts = get_attr(node, attr::elts);
            if (!PyList_Check(elts.get())) {
                out += "tuple";
                return;
            }
            out += "tuple[";
            render_elements(elts.get(), out);
            out += ']';
            return;
        }
        // Only a one-element list keeps its parameter, so `[int]` gives "list[int]" while `[]` or
        // `[int, str]` gives just "list"; the loop below runs exactly once.
        case Kind::List: {
            Ref elts = get_attr(node, attr::elts);
            if (!PyList_Check(elts.get()) || PyList_GET_SIZE(elts.get()) != 1) {
                out += "list";
                return;
            }
            out += "list[";
            for (Ref item : as_list(elts.get())) render_annotation(item.get(), out);
            out += ']';
            return;
        }
        case Kind::Other:
            // The string node of interpreters before the unified constant node.
            if (node_kind_name(node) == "Str") {
                append_name(node, attr::s, out);
                return;
            }
            break;
        default:
            break;
    }
    // Every kind not handled above, including Other nodes with any other name, ends here.
    out += kUnknown;
}

// Unlike render_annotation, a Tuple here renders its elements without a "tuple[" wrapper, since in
// a slice the commas separate parameters; List and BinOp slices are not in this switch and render
// as "unknown".
void render_slice(PyObject* node, std::string& out) {
    RecursionGuard guard(" while rendering an annotation");
    switch (node_kind(node)) {
        case Kind::Name:
        case Kind::Attribute:
        case Kind::Subscript:
            render_annotation(node, out);
            return;
        case Kind::Tuple: {
            Ref elts = get_attr(node, attr::elts);
            // A Tuple whose elts is not a list breaks out and renders as "unknown".
            if (!PyList_Check(elts.get())) break;
            render_elements(elts.get(), out);
            return;
        }
        case Kind::Constant:
            append_constant(node, out);
            return;
        case Kind::Other:
            // Older interpreters wrap a subscript's slice in an Index node.
            if (node_kind_name(node) == "Index") {
                Ref value = get_attr(node, attr::value);
                render_slice(value.get(), out);
                return;
            }
            break;
        default:
            break;
    }
    out += kUnknown;
}

// The pieces of `t` between occurrences of `separator`, kept as they are (empty ones too).
std::vector<std::string_view> split_all(std::string_view t, std::string_view separator) {
    // Splitting "a||b" on "|" gives "a", "" and "b"; text without the separator comes back as a
    // single piece.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = t.find(separator, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(t.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(t.substr(start));
    return pieces;
}

// Every non-overlapping match is dropped, scanning left to right: removing " | None" from "int |
// None" gives "int".
std::string remove_all(std::string_view t, std::string_view pattern) {
    std::string out;
    out.reserve(t.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = t.find(pattern, start);
        if (at == std::string_view::npos) break;
        out.append(t.substr(start, at - start));
        start = at + pattern.size();
    }
    out.append(t.substr(start));
    return out;
}

constexpr std::string_view kUnionOpen = "Union[";

// The text between the first "Union[" and the last "]", when the string has that shape.
bool union_inner(std::string_view t, std::string_view& inner) noexcept {
    // For "Union[int, str]" the inner text is "int, str". The closing bracket is searched from the
    // end, so nested brackets inside the union stay in the inner text.
    const std::size_t open = t.find(kUnionOpen);
    if (open == std::string_view::npos) return false;
    const std::size_t start = open + kUnionOpen.size();
    const std::size_t close = t.rfind(']');
    // Fails on "Union[" with no bracket after it, or when the only "]" comes before the opening.
    if (close == std::string_view::npos || close < start) return false;
    inner = t.substr(start, close - start);
    return true;
}

// White space is what Python's str.isspace accepts, so a piece is trimmed as str.strip would
// trim it: the ASCII controls 0x09-0x0D and 0x1C-0x1F, the space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. The helpers below give the
// byte length of such a character at either end of UTF-8 text (0 when there is none) and
// look only at bytes inside the text, so malformed UTF-8 is never read past.
bool is_ascii_space(unsigned char b) noexcept { return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20); }

bool is_two_byte_space(unsigned char b0, unsigned char b1) noexcept { return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0); }

bool is_three_byte_space(unsigned char b0, unsigned char b1, unsigned char b2) noexcept {
    switch (b0) {
        case 0xE1:
            return b1 == 0x9A && b2 == 0x80;
        case 0xE2:
            if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
            return b1 == 0x81 && b2 == 0x9F;
        case 0xE3:
            return b1 == 0x80 && b2 == 0x80;
        default:
            return false;
    }
}

// Checks one-, two- and three-byte widths in that order, each only when enough bytes remain, and
// reports the width of just one character; trim loops to remove runs.
std::size_t leading_space(std::string_view s) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (is_ascii_space(byte(0))) return 1;
    if (s.size() >= 2 && is_two_byte_space(byte(0), byte(1))) return 2;
    if (s.size() >= 3 && is_three_byte_space(byte(0), byte(1), byte(2))) return 3;
    return 0;
}

// The mirror of leading_space, reading the last one, two or three bytes.
std::size_t trailing_space(std::string_view s) noexcept {
    const std::size_t n = s.size();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (n == 0) return 0;
    if (is_ascii_space(byte(n - 1))) return 1;
    if (n >= 2 && is_two_byte_space(byte(n - 2), byte(n - 1))) return 2;
    if (n >= 3 && is_three_byte_space(byte(n - 3), byte(n - 2), byte(n - 1))) return 3;
    return 0;
}

// Each call strips one character, so the loops run until none is left: " \t int " gives "int".
std::string_view trim(std::string_view s) noexcept {
    while (const std::size_t width = leading_space(s)) s.remove_prefix(width);
    while (const std::size_t width = trailing_space(s)) s.remove_suffix(width);
    return s;
}

// Builds a Python list with one str per view, in order.
Ref text_list(const std::vector<std::string_view>& items) {
    List list;
    for (std::string_view item : items) list.append_text(item);
    return list.take();
}

}  // namespace

// --- rendering ------------------------------------------------------------------------------

std::string annotation_text(PyObject* annotation) {
    std::string out;
    render_annotation(annotation, out);
    return out;
}

std::string slice_text(PyObject* slice) {
    std::string out;
    render_slice(slice, out);
    return out;
}

// --- textual tests --------------------------------------------------------------------------

bool is_optional_type(std::string_view t) noexcept {
    // Every test is a substring match, so "Union[int, None]" and "int | None" both count. "None"
    // anywhere in a Union also matches longer names such as NoneType.
    if (t.starts_with("Optional[")) return true;
    if (contains(t, "Union[") && contains(t, "None")) return true;
    return contains(t, " | None") || contains(t, "None | ") || contains(t, "|None") || contains(t, "None|");
}

bool is_generic_type(std::string_view t) noexcept {
    // "list[int]" is generic and "Literal[1]" is not. Only the prefix is checked, so
    // "Optional[Literal[1]]" still counts as generic.
    return contains(t, "[") && contains(t, "]") && !t.starts_with("Literal[");
}

bool is_union_type(std::string_view t) noexcept {
    // " | " and "Union[" always count; a bare "|" counts only outside any "Literal[", so "a|b" is
    // a union but "Literal['a|b']" is not.
    return contains(t, "Union[") || contains(t, " | ") || (contains(t, "|") && !contains(t, "Literal["));
}

bool is_literal_type(std::string_view t) noexcept {
    return t.starts_with("Literal[") || contains(t, "typing_extensions.Literal[");
}

bool is_protocol_type(std::string_view t) noexcept { return contains(t, "Protocol"); }

bool is_callable_type(std::string_view t) noexcept {
    return t.starts_with("Callable[") || contains(t, "typing.Callable[") || t == "Callable" ||
           contains(t, "collections.abc.Callable");
}

// The result is a view into t, into kUnknown, or into storage, which is filled only when a None
// pattern is removed; callers must keep both t and storage alive while they use it. Examples:
// "Optional[int]" gives "int", "Union[None, str]" gives "str", "Union[None]" gives "unknown" and
// "int | None" gives "int".
std::string_view base_type_view(std::string_view t, std::string& storage) {
    constexpr std::string_view kOptional = "Optional[";
    if (t.starts_with(kOptional) && t.ends_with("]")) {
        return t.substr(kOptional.size(), t.size() - kOptional.size() - 1);
    }
    if (contains(t, kUnionOpen)) {
        std::string_view inner;
        // A union without a closing bracket after its opening one has no members to pick.
        if (!union_inner(t, inner)) return t;
        for (std::string_view piece : split_top_level(inner)) {
            if (piece != "None") return piece;
        }
        return kUnknown;
    }
    for (std::string_view pattern : {" | None", "None | ", "|None", "None|"}) {
        if (contains(t, pattern)) {
            storage = remove_all(t, pattern);
            return storage;
        }
    }
    return t;
}

std::string base_type_of(std::string_view t) {
    std::string storage;
    const std::string_view base = base_type_view(t, storage);
    // Comparing data pointers shows whether the view lies in storage; that string is returned
    // whole, and any other view is copied.
    if (base.data() == storage.data()) return storage;
    return std::string(base);
}

// "dict[str, list[int]]" gives 2. A closer that arrives with the depth already at zero is ignored,
// so stray brackets cannot push the depth below zero.
std::int32_t nesting_depth_of(std::string_view t) noexcept {
    long long depth = 0;
    long long deepest = 0;
    for (const char c : t) {
        if (c == '(' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return clamp32(deepest);
}

// Commas are counted only at depth 1, plus one: "dict[str, list[int]]" gives 2, and
// "Callable[[int, str], bool]" gives 2 because the comma inside the inner list is at depth 2.
std::int32_t parameter_count_of(std::string_view t) noexcept {
    if (!is_generic_type(t)) return 0;
    long long count = 1;
    long long depth = 0;
    for (const char c : t) {
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            ++count;
        }
    }
    return clamp32(count);
}

// "Union[a, b]" gives trimmed "a" and "b"; "a | b" splits on " | " and "a|b" on "|", both without
// trimming. Anything else is its own single member.
std::vector<std::string_view> union_members(std::string_view t) {
    if (contains(t, kUnionOpen)) {
        std::string_view inner;
        if (!union_inner(t, inner)) return {t};
        return split_top_level(inner);
    }
    if (contains(t, " | ")) return split_all(t, " | ");
    if (contains(t, "|")) return split_all(t, "|");
    return {t};
}

// Only commas outside every bracket split, and each piece is trimmed, with empty ones dropped:
// "int, , dict[str, int]" gives "int" and "dict[str, int]".
std::vector<std::string_view> split_top_level(std::string_view s) {
    std::vector<std::string_view> pieces;
    long long depth = 0;
    std::size_t start = 0;
    auto finish = [&](std::size_t end) {
        const std::string_view piece = trim(s.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(piece);
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            finish(i);
            start = i + 1;
        }
    }
    finish(s.size());
    return pieces;
}

namespace {

// write_shape_tests reads the keys by position as generic, union, literal, protocol and callable,
// so any other ShapeKeys must keep this order.
constexpr ShapeKeys kPlainShapeKeys = {&type_key::is_generic, &type_key::is_union, &type_key::is_literal,
                                       &type_key::is_protocol, &type_key::is_callable};

}  // namespace

const ShapeKeys& plain_shape_keys() noexcept { return kPlainShapeKeys; }

// Writes only the five shape tests, not the optional test, the depth or the count, under whichever
// keys the caller supplies.
void write_shape_tests(Dict& record, const TypeFacts& facts, const ShapeKeys& keys) {
    record.set_bool_unless(*keys[0], facts.generic);
    record.set_bool_unless(*keys[1], facts.is_union);
    record.set_bool_unless(*keys[2], facts.literal);
    record.set_bool_unless(*keys[3], facts.protocol);
    record.set_bool_unless(*keys[4], facts.callable);
}

namespace {

// object points at the slot holding the interned str, not at the str itself, so the table can be
// constexpr and the slot is read at call time.
struct CommonTypeName {
    std::string_view text;
    PyObject* const* object;
};

// Generated from the same list as the interned names, so each common name appears exactly once.
constexpr CommonTypeName kCommonTypeNames[] = {
#define VYR_COMMON_TYPE_NAME(id, text) {text, &type_name::id},
    VYR_TYPE_NAMES(VYR_COMMON_TYPE_NAME)
#undef VYR_COMMON_TYPE_NAME
};

}  // namespace

Ref type_text(std::string_view t) {
    if (t.size() <= 9) {  // the longest common name, "frozenset"
        for (const CommonTypeName& name : kCommonTypeNames) {
            // A match gives a new reference to the shared interned str; anything else gets a new
            // str from py_text.
            if (name.text == t) return Ref::borrow(*name.object);
        }
    }
    return py_text(t);
}

// For a plain name the other tests and both counts keep their defaults: "SupportsProtocol" sets
// only protocol, and "Callable" sets only callable. The optional test also needs "[" or "|", so it
// cannot hold for a plain name.
TypeFacts type_facts_of(std::string_view t) noexcept {
    TypeFacts facts;
    // A plain name (no bracket, parenthesis or bar) can only pass the two tests that look for
    // a bare word; the others all need one of those characters, and it nests nothing.
    const bool plain = std::none_of(t.begin(), t.end(), [](char c) { return c == '[' || c == '(' || c == '|'; });
    if (plain) {
        facts.protocol = is_protocol_type(t);
        facts.callable = is_callable_type(t);
        return facts;
    }
    facts.generic = is_generic_type(t);
    facts.is_union = is_union_type(t);
    facts.optional = is_optional_type(t);
    facts.literal = is_literal_type(t);
    facts.protocol = is_protocol_type(t);
    facts.callable = is_callable_type(t);
    facts.nesting_depth = nesting_depth_of(t);
    facts.parameter_count = parameter_count_of(t);
    return facts;
}

namespace {

// The TypeAnalysis of a plain name: no test holds, no nesting, no parameters.
constexpr std::array<Field, 8> kTypeAnalysisFields = {{
    {&type_key::is_generic, &fixed::false_}, {&type_key::is_union, &fixed::false_},
    {&type_key::is_optional, &fixed::false_}, {&type_key::is_literal, &fixed::false_},
    {&type_key::is_protocol, &fixed::false_}, {&type_key::is_callable, &fixed::false_},
    {&type_key::nesting_depth, &fixed::zero}, {&type_key::parameter_count, &fixed::zero},
}};

}  // namespace

// The record starts from the plain-name defaults. union_types appears only for unions, and
// base_type and type_parameters only for generics: "dict[str, int]" gives base_type "dict" and
// type_parameters "str" and "int".
Dict analyze_type(std::string_view t, const TypeFacts& facts) {
    Dict record = shaped<kTypeAnalysisFields>();
    record.set_bool_unless(type_key::is_generic, facts.generic);
    record.set_bool_unless(type_key::is_union, facts.is_union);
    record.set_bool_unless(type_key::is_optional, facts.optional);
    record.set_bool_unless(type_key::is_literal, facts.literal);
    record.set_bool_unless(type_key::is_protocol, facts.protocol);
    record.set_bool_unless(type_key::is_callable, facts.callable);
    record.set_int_unless(type_key::nesting_depth, facts.nesting_depth);
    record.set_int_unless(type_key::parameter_count, facts.parameter_count);
    // For "int | str" the members are "int" and "str"; for "Optional[int]", which is not a union,
    // no list is written.
    if (facts.is_union) record.set(type_key::union_types, text_list(union_members(t)));
    if (facts.generic) {
        // A generic string holds both brackets; when its last "]" comes before its first
        // "[" there is nothing between them and the parameter list is empty.
        const std::size_t open = t.find('[');
        const std::size_t close = t.rfind(']');
        record.set_text(type_key::base_type, t.substr(0, open));
        std::vector<std::string_view> parameters;
        if (close > open) parameters = split_top_level(t.substr(open + 1, close - open - 1));
        record.set(type_key::type_parameters, text_list(parameters));
    }
    return record;
}

}  // namespace vyr::types
