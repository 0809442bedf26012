#include "jobs/answer.hpp"

#include "core/ref.hpp"
#include "jobs/charsets.hpp"
#include "system/json_value.hpp"

#include <algorithm>
#include <cctype>

namespace vyr::jobs {
namespace {

struct ByteOrderMark {
    std::string_view bytes;
    const char* codec;
};

constexpr ByteOrderMark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF", "utf-8"},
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

    Ref text = Ref::checked(PyUnicode_Decode(body.data(), static_cast<Py_ssize_t>(body.size()), codec, "replace"));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) throw_pending();
    return {utf8, static_cast<std::size_t>(size)};
}

ExchangeResult job_id_from_answer(std::string_view json_text) {
    json::Value answer;
    try {
        answer = json::Value::parse(json_text);
    } catch (const json::Value::exception& error) {
        return ExchangeResult::failure("Failed to parse JSON: " + reader_message(error));
    }
    if (answer.is_object()) {
        const auto member = answer.find("job_id");
        if (member != answer.end() && member->is_string()) return ExchangeResult::job(member->get<std::string>());
        if (member != answer.end() && member->is_number()) return ExchangeResult::job(json::dump(*member));
    }
    return ExchangeResult::failure("No job_id in response. Available keys: " + quoted_key_list(answer));
}

}  // namespace vyr::jobs
