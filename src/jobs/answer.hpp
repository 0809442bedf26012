// Reading the service's answer: its text in the declared character set, and the job
// identifier inside it.
#pragma once

#include <string>
#include <string_view>

namespace vyr::jobs {

// What one exchange with the service came to: the job identifier when `accepted`, otherwise
// the complete failure text.
struct ExchangeResult {
    bool accepted = false;
    std::string text;

    static ExchangeResult job(std::string id) { return {true, std::move(id)}; }
    static ExchangeResult failure(std::string error) { return {false, std::move(error)}; }
};

// The body as UTF-8 text. A byte-order mark decides the character set; else the charset
// parameter of `content_type`; else (none, or a name that is not known) UTF-8. Bytes that do not
// decode become U+FFFD. Needs the interpreter lock (the codecs are the interpreter's).
std::string decode_answer_text(std::string_view body, std::string_view content_type);

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charset_parameter(std::string_view content_type);

// The job identifier of a JSON answer: `job_id` as a text, or a number in its JSON form.
ExchangeResult job_id_from_answer(std::string_view json_text);

}  // namespace vyr::jobs
