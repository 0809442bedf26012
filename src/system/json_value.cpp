#include "system/json_value.hpp"

#include "core/access.hpp"
#include "core/build.hpp"
#include "core/interned.hpp"
#include "system/utf8.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#define VYR_JSON_NAMES(X) X(year, "year") X(month, "month") X(day, "day") X(isoformat, "isoformat")
VYR_DEFINE_NAMES(json_name, VYR_JSON_NAMES)
VYR_REGISTER_NAMES(json_name)

namespace vyr::json {
namespace {

constexpr std::string_view kUnserializable = "<unserializable>";
constexpr const char* kRecursionWhere = " while converting a value to JSON";

// --- texts -------------------------------------------------------------------------------------

// The UTF-8 text of a str. A lone surrogate, which UTF-8 cannot hold, becomes U+FFFD, so every
// text converted here can be written. Nothing when the interpreter fails (the error is cleared).
std::optional<std::string> text_value(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    Ref raw = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!raw) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string out(PyBytes_AS_STRING(raw.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(raw.get())));
    // Everything else is well-formed, so a byte 0xED followed by 0xA0 or more is always the lead
    // of an encoded surrogate (three bytes, as U+FFFD is).
    for (std::size_t i = 0; i + 2 < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) == 0xED && static_cast<unsigned char>(out[i + 1]) >= 0xA0) {
            out.replace(i, 3, "\xEF\xBF\xBD");
            i += 2;
        }
    }
    return out;
}

// str(object) as text; nothing when it fails.
std::optional<std::string> str_text(PyObject* object, Ref& text) {
    text = Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return std::nullopt;
    }
    return text_value(text.get());
}

Value tagged(std::string_view type, std::string_view field, std::string text) {
    Value tag = Value::object();
    tag["__type__"] = std::string(type);
    tag[std::string(field)] = std::move(text);
    return tag;
}

// Standard Base64 with padding.
std::string base64(const char* data, std::size_t size) {
    // Whole groups of three bytes per call, so only the last call pads.
    constexpr std::size_t kChunk = 3 * (1 << 20);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::vector<unsigned char> encoded;
    for (std::size_t at = 0; at < size; at += kChunk) {
        const std::size_t n = std::min(kChunk, size - at);
        encoded.resize((n + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(data + at),
                                            static_cast<int>(n));
        out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
    }
    return out;
}

// --- the numeric rules ---------------------------------------------------------------------------

bool has_number_slot(PyObject* object, bool float_too) noexcept {
    const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    return number != nullptr && (number->nb_index != nullptr || (float_too && number->nb_float != nullptr));
}

// An int, or an object with __index__, within 64 bits: signed, or unsigned when it is too
// large for a signed integer (a fingerprint of 2**63 or more keeps every bit).
std::optional<Value> integer_value(PyObject* object) {
    // Without an index slot the conversion can only fail; asking would only build an error.
    if (!PyLong_Check(object) && !has_number_slot(object, false)) return std::nullopt;
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return Value(value);
    if (overflow > 0) {
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(index.get());
        if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Value(unsigned_value);
    }
    PyErr_Clear();
    return std::nullopt;
}

// A float, or whatever the interpreter's float conversion accepts, when the result is finite.
std::optional<double> finite_float(PyObject* object) {
    double value = 0.0;
    if (PyFloat_Check(object)) {
        value = PyFloat_AS_DOUBLE(object);
    } else {
        if (!has_number_slot(object, true)) return std::nullopt;
        value = PyFloat_AsDouble(object);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// --- the descriptive rules -------------------------------------------------------------------------

// An optional "-" and at least one digit, too large for a signed 64-bit integer.
bool is_large_integer_text(std::string_view text) noexcept {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    long long parsed = 0;
    return std::from_chars(text.data(), text.data() + text.size(), parsed).ec == std::errc::result_out_of_range;
}

// A text with a "j" or "J" that complex() accepts.
bool is_complex_text(PyObject* text, std::string_view utf8) {
    if (utf8.find_first_of("jJ") == std::string_view::npos) return false;
    Ref number = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyComplex_Type), text));
    if (!number) PyErr_Clear();
    return static_cast<bool>(number);
}

// isoformat() of an object with year, month and day, when it returns text.
std::optional<std::string> iso_text(PyObject* object) {
    if (!try_attr(object, json_name::year) || !try_attr(object, json_name::month) || !try_attr(object, json_name::day)) {
        return std::nullopt;
    }
    Ref iso = Ref::steal(PyObject_CallMethodNoArgs(object, json_name::isoformat));
    if (!iso) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyUnicode_Check(iso.get())) return std::nullopt;
    return text_value(iso.get());
}

bool type_is_named(PyObject* object, const char* name) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (!type_name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(type_name.get()) && PyUnicode_CompareWithASCIIString(type_name.get(), name) == 0;
}

// The last rule: repr(object), or "<unserializable>" when that fails.
Value repr_value(PyObject* object) {
    if (Ref text = Ref::steal(PyObject_Repr(object))) {
        if (auto utf8 = text_value(text.get())) return std::move(*utf8);
    }
    PyErr_Clear();
    return Value(std::string(kUnserializable));
}

// --- the conversion ------------------------------------------------------------------------------------

class Converter {
public:
    Value convert(PyObject* object);

private:
    template <class Fill>
    std::optional<Value> nested(PyObject* container, Fill&& fill);
    Value object_of(PyObject* dict);
    Value array_of_list(PyObject* list);
    Value array_of_tuple(PyObject* tuple);
    std::optional<Value> array_of_set(PyObject* set);
    Value described(PyObject* object);

    // The containers being converted, from the outermost to the current one.
    std::unordered_set<PyObject*> path_;
};

Value Converter::convert(PyObject* object) {
    if (object == Py_None) return nullptr;
    if (const auto flag = bool_of(object)) return *flag;
    if (auto integer = integer_value(object)) return std::move(*integer);
    if (const auto number = finite_float(object)) return *number;
    if (PyUnicode_Check(object)) {
        if (auto text = text_value(object)) return std::move(*text);
        return repr_value(object);
    }
    if (PyDict_Check(object)) return *nested(object, [this](PyObject* o) { return object_of(o); });
    if (PyList_Check(object)) return *nested(object, [this](PyObject* o) { return array_of_list(o); });
    if (PyTuple_Check(object)) return *nested(object, [this](PyObject* o) { return array_of_tuple(o); });
    if (PySet_Check(object)) {
        if (auto array = nested(object, [this](PyObject* o) { return array_of_set(o); })) return std::move(*array);
    } else if (PyBytes_Check(object)) {
        return tagged("bytes", "data", base64(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
    } else if (PyByteArray_Check(object)) {
        return tagged("bytearray", "data",
                      base64(PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object))));
    }
    return described(object);
}

// The items of a container through `fill`. A container already being converted further out
// (one that contains itself) and one nested beyond the recursion bound are written as their
// repr instead, which the interpreter renders with its own cycle marks ("[[...]]").
template <class Fill>
std::optional<Value> Converter::nested(PyObject* container, Fill&& fill) {
    if (path_.contains(container)) return repr_value(container);
    std::optional<RecursionGuard> guard;
    try {
        guard.emplace(kRecursionWhere);
    } catch (const PyErrorSet&) {
        PyErr_Clear();
        return repr_value(container);
    }
    path_.insert(container);
    struct Leave {
        std::unordered_set<PyObject*>& path;
        PyObject* container;
        ~Leave() { path.erase(container); }
    } leave{path_, container};
    return fill(container);
}

// Keys: a text as it is, anything else as str(key), or "<key>" when that fails. A later item
// whose key gives the same text replaces the earlier one.
Value Converter::object_of(PyObject* dict) {
    Value object = Value::object();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        // Owned, since converting a value may run code that changes the dict.
        const Ref held_key = Ref::borrow(key);
        const Ref held_value = Ref::borrow(value);
        std::optional<std::string> text;
        Ref key_text;
        if (PyUnicode_Check(held_key.get())) text = text_value(held_key.get());
        if (!text) text = str_text(held_key.get(), key_text);
        object[text ? std::move(*text) : std::string("<key>")] = convert(held_value.get());
    }
    return object;
}

Value Converter::array_of_list(PyObject* list) {
    Value array = Value::array();
    // The length is read at every step: converting an item may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        const Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
        array.push_back(convert(item.get()));
    }
    return array;
}

Value Converter::array_of_tuple(PyObject* tuple) {
    Value array = Value::array();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) array.push_back(convert(PyTuple_GET_ITEM(tuple, i)));
    return array;
}

// Nothing when iterating fails (a set changed while it was read): the later rules decide.
std::optional<Value> Converter::array_of_set(PyObject* set) {
    Ref iterator = Ref::steal(PyObject_GetIter(set));
    if (!iterator) {
        PyErr_Clear();
        return std::nullopt;
    }
    Value array = Value::array();
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) array.push_back(convert(item.get()));
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return array;
}

// Values JSON cannot hold: tagged by what their text or attributes show, else their repr.
Value Converter::described(PyObject* object) {
    Ref text;
    const std::optional<std::string> utf8 = str_text(object, text);
    if (utf8 && is_large_integer_text(*utf8)) return tagged("large_int", "value", *utf8);
    if (utf8 && is_complex_text(text.get(), *utf8)) return tagged("complex", "value", *utf8);
    if (auto iso = iso_text(object)) return tagged("datetime", "value", std::move(*iso));
    if (utf8 && type_is_named(object, "Decimal")) return tagged("decimal", "value", *utf8);
    return repr_value(object);
}

// --- writing -----------------------------------------------------------------------------------------------

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = utf8::sequence_length(text, at);
            if (length == 0) throw SerializeError("a text is not valid UTF-8");
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        ++at;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The shortest digits that read back to the same double, laid out as the interpreter's repr
// does: positional from 1e-4 up to below 1e16 (always with a fraction, "100.0"), otherwise
// with an exponent that has no "+" and at least two digits ("1e20", "1e-05").
void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) throw SerializeError("a float that is not finite has no JSON form");
    char buffer[40];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));  // [-]d[.ddd]e(+|-)dd
    if (text.starts_with('-')) {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out += '.';
                out.append(digits, whole);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    if (exponent < 0) out += '-';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void append_scalar(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Value::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case Value::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        case Value::value_t::number_float: append_float(out, value.get<double>()); return;
        case Value::value_t::string: append_escaped(out, value.get_ref<const std::string&>()); return;
        default: throw SerializeError("a binary or discarded value has no JSON form");
    }
}

}  // namespace

Value to_json_value(PyObject* object) noexcept {
    try {
        Converter converter;
        return converter.convert(object);
    } catch (...) {
        // Only running out of memory gets here; the document says nothing rather than fail.
        PyErr_Clear();
        return Value();
    }
}

// Iterative, so the depth of a value never touches the native stack.
std::string dump(const Value& value) {
    struct Open {
        const Value* container;
        Value::const_iterator next;
    };
    std::string out;
    std::vector<Open> open;
    const Value* current = &value;
    for (;;) {
        if (current != nullptr) {
            if (current->is_array() || current->is_object()) {
                out += current->is_array() ? '[' : '{';
                open.push_back({current, current->cbegin()});
            } else {
                append_scalar(out, *current);
            }
            current = nullptr;
        }
        if (open.empty()) return out;
        Open& top = open.back();
        const bool is_object = top.container->is_object();
        if (top.next == top.container->cend()) {
            out += is_object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        if (is_object) {
            append_escaped(out, top.next.key());
            out += ':';
        }
        current = &*top.next;
        ++top.next;
    }
}

Ref to_python(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return none();
        case Value::value_t::boolean: return py_bool(value.get<bool>());
        case Value::value_t::number_integer: return py_int(value.get<std::int64_t>());
        case Value::value_t::number_unsigned: return Ref::checked(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
        case Value::value_t::number_float: return py_float(value.get<double>());
        case Value::value_t::string: return py_text(value.get_ref<const std::string&>());
        case Value::value_t::array: {
            RecursionGuard guard(kRecursionWhere);
            List list;
            for (const Value& item : value) list.append(to_python(item));
            return list.take();
        }
        case Value::value_t::object: {
            RecursionGuard guard(kRecursionWhere);
            Dict dict;
            for (const auto& [key, item] : value.items()) dict.set(py_text(key).get(), to_python(item));
            return dict.take();
        }
        default: raise(PyExc_TypeError, "a binary or discarded JSON value has no Python form");
    }
}

}  // namespace vyr::json
