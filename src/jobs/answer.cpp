#include "jobs/answer.hpp"

#include "core/ref.hpp"
#include "jobs/charsets.hpp"
#include "system/json_value.hpp"
#include "system/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <variant>

namespace vyr::jobs {
namespace {

struct ByteOrderMark {
    std::string_view bytes;
    const char* codec;
};

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

constexpr ByteOrderMark kByteOrderMarks[] = {
    {kUtf8ByteOrderMark, "utf-8"},
    {"\xFE\xFF", "utf-16-be"},
    {"\xFF\xFE", "utf-16-le"},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char* codec_of_label(std::string_view label) {
    const auto it = std::lower_bound(kCharsetLabels.begin(), kCharsetLabels.end(), label,
                                     [](const CharsetLabel& entry, std::string_view key) { return entry.label < key; });
    return it != kCharsetLabels.end() && it->label == label ? it->codec : "utf-8";
}

bool keeps_c1_bytes(std::string_view codec) {
    return std::find(kCodePagesKeepingC1Bytes.begin(), kCodePagesKeepingC1Bytes.end(), codec) !=
           kCodePagesKeepingC1Bytes.end();
}

// What stands for a byte that the codec could not decode, which the "surrogateescape" handler
// wrote as U+DC80 to U+DCFF: a byte from 0x80 to 0x9F keeps its value, any other is U+FFFD.
char32_t escaped_byte_text(char32_t surrogate) {
    const char32_t byte = surrogate - 0xDC00;
    return byte >= 0x80 && byte <= 0x9F ? byte : utf8::kReplacementCharacter;
}

// "[\"a\", \"b\"]": the member names in ascending byte order, each quoted, with a backslash
// before any double quote or backslash inside a name.
std::string quoted_key_list(const json::Value& value) {
    std::string out = "[";
    if (value.is_object()) {
        bool first = true;
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!first) out += ", ";
            first = false;
            out += '"';
            for (char c : member.key()) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    out += ']';
    return out;
}

// The reader's message without its "[json.exception.parse_error.N] " tag.
std::string reader_message(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// "parse error at line L, column C: " for the byte at `at`, as the reader writes its positions.
std::string position_text(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is no line break
    return "parse error at line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) +
           ", column " + std::to_string(at - line_start + 1) + ": ";
}

// The one JSON value that makes up the whole text, or the reader's complaint. The reader itself
// skips a leading UTF-8 byte-order mark and takes a NUL byte between tokens for the end of the
// input; here both are refused, as neither is JSON: the one mark that names the character set was
// taken off before decoding, so a mark still there is a U+FEFF, which is not JSON white space.
std::variant<json::Value, std::string> whole_json_value(std::string_view text) {
    if (text.starts_with(kUtf8ByteOrderMark)) {
        return position_text(text, 0) + "syntax error while parsing value - U+FEFF is not JSON white space";
    }
    json::Value value;
    try {
        value = json::Value::parse(text);
    } catch (const json::Value::exception& error) {
        return reader_message(error);
    }
    // A NUL inside a text is refused by the reader, and one before the value's end cuts it short,
    // so a NUL in text that was read whole comes after the value.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return position_text(text, nul) + "syntax error after the value - unexpected NUL byte; expected end of input";
    }
    return value;
}

// The text of the `job_id` member of a top-level object when the reader took that member's
// number for a float: the last such member counts, as in the value the reader builds. Only a
// float reading hands its text over; an integer the reader keeps exactly.
class JobIdNumberText final {
public:
    using Value = json::Value;

    std::optional<std::string> text;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Value::number_integer_t) { return value(); }
    bool number_unsigned(Value::number_unsigned_t) { return value(); }
    bool number_float(Value::number_float_t, const Value::string_t& literal) {
        if (at_job_id()) text = literal;
        return value();
    }
    bool string(Value::string_t&) { return value(); }
    bool binary(Value::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(true); }
    bool key(Value::string_t& name) {
        job_id_key_ = depth_ == 1 && in_object_ && name == "job_id";
        if (job_id_key_) text.reset();  // a later member of the name replaces an earlier one
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool at_job_id() const { return depth_ == 1 && job_id_key_; }
    bool value() {
        if (depth_ == 1) job_id_key_ = false;
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) in_object_ = object;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return value();
    }

    std::size_t depth_ = 0;
    bool in_object_ = false;
    bool job_id_key_ = false;
};

// Whether a JSON number's text is an integer: digits after an optional minus sign, with no
// fraction or exponent.
bool is_integer_literal(std::string_view literal) {
    if (literal.starts_with('-')) literal.remove_prefix(1);
    return !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The identifier a numeric `job_id` gives: its JSON text, and for an integer the reader could
// only hold as a float (beyond 64 bits) the digits as the answer wrote them, so that the
// identifier names the same job at any size.
std::string numeric_job_id(const json::Value& number, std::string_view json_text) {
    if (number.is_number_float()) {
        JobIdNumberText literal;
        json::Value::sax_parse(json_text, &literal);
        if (literal.text && is_integer_literal(*literal.text)) return *literal.text;
    }
    return json::dump(number);
}

}  // namespace

std::string charset_parameter(std::string_view content_type) {
    std::size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = content_type.find(';', start + 1);
        const std::string_view parameter =
            content_type.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        start = end;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || lowered(trimmed(parameter.substr(0, equals))) != "charset") continue;
        std::string_view value = trimmed(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return lowered(trimmed(value));
    }
    return {};
}

std::string decode_answer_text(std::string_view body, std::string_view content_type) {
    const char* codec = nullptr;
    for (const ByteOrderMark& mark : kByteOrderMarks) {
        if (body.starts_with(mark.bytes)) {
            codec = mark.codec;
            body.remove_prefix(mark.bytes.size());
            break;
        }
    }
    if (codec == nullptr) codec = codec_of_label(charset_parameter(content_type));

    // Only the Windows code pages escape what they cannot decode (each such byte alone, as they
    // read one byte per character); every other codec replaces it with U+FFFD, and never yields
    // a surrogate.
    const char* errors = keeps_c1_bytes(codec) ? "surrogateescape" : "replace";
    Ref text = Ref::checked(PyUnicode_Decode(body.data(), static_cast<Py_ssize_t>(body.size()), codec, errors));
    Ref encoded = Ref::checked(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    const std::string_view utf8(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    return utf8::with_surrogates_replaced(utf8, escaped_byte_text);
}

ExchangeResult job_id_from_answer(std::string_view json_text) {
    auto read = whole_json_value(json_text);
    if (auto* error = std::get_if<std::string>(&read)) return ExchangeResult::failure("Failed to parse JSON: " + *error);
    const json::Value& answer = std::get<json::Value>(read);
    if (answer.is_object()) {
        const auto member = answer.find("job_id");
        if (member != answer.end() && member->is_string()) return ExchangeResult::job(member->get<std::string>());
        if (member != answer.end() && member->is_number()) return ExchangeResult::job(numeric_job_id(*member, json_text));
    }
    return ExchangeResult::failure("No job_id in response. Available keys: " + quoted_key_list(answer));
}

}  // namespace vyr::jobs
