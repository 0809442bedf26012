#include "jobs/submission.hpp"

#include "analysis/keys.hpp"
#include "core/build.hpp"
#include "core/gil.hpp"
#include "jobs/compression.hpp"
#include "jobs/http_status.hpp"
#include "jobs/job_keys.hpp"
#include "system/curl_library.hpp"

#include <atomic>
#include <cctype>
#include <stdexcept>
#include <vector>

VYR_REGISTER_NAMES(job_key)

namespace vyr::jobs {
namespace {

std::atomic<long long> g_connect_ms{ExchangeBounds{}.connect.count()};
std::atomic<long long> g_total_ms{ExchangeBounds{}.total.count()};

// --- the request -------------------------------------------------------------------------

// Characters of an HTTP token besides letters and digits.
constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";

bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (const unsigned char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && kTokenPunctuation.find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// Any byte but the control characters; tab is allowed.
bool is_header_value(std::string_view value) {
    for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool has_http_scheme(std::string_view url) {
    const std::size_t end = url.find("://");
    return end != std::string_view::npos && (same_letters(url.substr(0, end), "http") || same_letters(url.substr(0, end), "https"));
}

// The header map as sent: the caller's entries with the two fixed ones put in under their exact
// spellings (an entry spelled in other letter case stays beside them).
HeaderMap headers_to_send(const std::optional<HeaderMap>& headers) {
    HeaderMap sent = headers.value_or(HeaderMap{});
    sent.insert_or_assign("Content-Encoding", "deflate");
    sent.insert_or_assign("Content-Type", "application/gzip");
    return sent;
}

struct HeaderList {
    const http::CurlApi& api;
    curl_slist* list = nullptr;
    ~HeaderList() { api.slist_free_all(list); }

    void append(const std::string& line) {
        curl_slist* grown = api.slist_append(list, line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        list = grown;
    }
};

// Fills `out` with one line per header, or gives the failure text of the first invalid one.
std::string header_lines(const HeaderMap& headers, HeaderList& out) {
    bool caller_sets_expect = false;
    for (const auto& [name, value] : headers) {
        if (!is_header_name(name)) return "Request failed: invalid HTTP header name \"" + name + "\"";
        if (!is_header_value(value)) return "Request failed: invalid HTTP header value for \"" + name + "\"";
        caller_sets_expect = caller_sets_expect || same_letters(name, "expect");
        // "Name;" is how the client sends a header whose value is empty.
        out.append(value.empty() ? name + ";" : name + ": " + value);
    }
    // The body goes out at once rather than after a "100 Continue" that not every server sends.
    if (!caller_sets_expect) out.append("Expect:");
    return {};
}

// --- the answer --------------------------------------------------------------------------

struct Received {
    long status = 0;
    bool head_complete = false;  // the final status line and its headers have arrived
    bool too_large = false;
    std::string content_type;
    std::string body;
};

long status_of(std::string_view status_line) {
    const std::size_t space = status_line.find(' ');
    long code = 0;
    for (std::size_t i = space + 1; space != std::string_view::npos && i < status_line.size(); ++i) {
        const char c = status_line[i];
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    Received& answer = *static_cast<Received*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        answer = Received{};
        answer.status = status_of(line);
    } else if (line == "\r\n" || line == "\n") {
        if (answer.status >= 200 && !answer.head_complete) {  // 1xx heads are interim
            answer.head_complete = true;
            if (!is_success(answer.status)) return 0;  // the body of a refusal is not read
        }
    } else if (!answer.head_complete) {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && same_letters(line.substr(0, colon), "content-type")) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
            answer.content_type.assign(value);
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    Received& answer = *static_cast<Received*>(user);
    const std::size_t length = size * count;
    if (answer.body.size() + length > kMaxAnswerBytes) {
        answer.too_large = true;
        return 0;
    }
    answer.body.append(data, length);
    return length;
}

// --- the exchange --------------------------------------------------------------------------

struct EasyHandle {
    const http::CurlApi& api;
    CURL* handle;
    ~EasyHandle() {
        if (handle != nullptr) api.easy_cleanup(handle);
    }
};

// What the network part hands back: a failure text, or the answer's body and content type.
struct Transfer {
    std::string error;
    std::string body;
    std::string content_type;
};

Transfer failed(std::string error) { return {std::move(error), {}, {}}; }

// Touches no Python object: runs with the interpreter lock released.
Transfer exchange(const http::CurlApi& api, std::string_view body, const std::string& url, const HeaderMap& headers,
                  const ExchangeBounds bounds) {
    // The cheap checks first: a request they refuse is never compressed.
    HeaderList lines{api};
    if (std::string error = header_lines(headers, lines); !error.empty()) return failed(std::move(error));
    if (!has_http_scheme(url)) return failed("Request failed: the URL is not an absolute http or https URL");
    Compressed compressed = zlib_compress(body);
    if (!compressed.error.empty()) return failed(std::move(compressed.error));

    EasyHandle easy{api, api.easy_init()};
    if (easy.handle == nullptr) throw std::runtime_error("the HTTP client could not be created");
    CURL* curl = easy.handle;
    char client_error[CURL_ERROR_SIZE] = {};
    Received answer;
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, client_error);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");  // older libraries: the scheme test above
#endif
    api.easy_setopt(curl, CURLOPT_POST, 1L);
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, compressed.bytes.data());
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(compressed.bytes.size()));
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.total.count()));
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

    const CURLcode code = api.easy_perform(curl);
    const std::string client_text = client_error[0] != '\0' ? client_error : api.easy_strerror(code);

    if (answer.head_complete && !is_success(answer.status)) {
        return failed("HTTP error: " + std::to_string(answer.status) + " " + std::string(reason_phrase(answer.status)));
    }
    if (code != CURLE_OK && !answer.head_complete) return failed("Request failed: " + client_text);
    if (code != CURLE_OK) {
        return failed("Failed to read response: " +
                      (answer.too_large ? "the answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes" : client_text));
    }
    if (!answer.head_complete) return failed("Request failed: the server sent no status line");
    return {{}, std::move(answer.body), std::move(answer.content_type)};
}

}  // namespace

ExchangeBounds exchange_bounds() noexcept {
    return {std::chrono::milliseconds(g_connect_ms.load()), std::chrono::milliseconds(g_total_ms.load())};
}

void set_exchange_bounds(ExchangeBounds bounds) noexcept {
    g_connect_ms.store(bounds.connect.count());
    g_total_ms.store(bounds.total.count());
}

Ref job_outcome(const ExchangeResult& result) {
    Dict outcome;
    outcome.set_bool(key::success, result.accepted);
    // Texts of other components (the reader quotes what it last read) may break a UTF-8
    // sequence; such bytes become U+FFFD rather than failing the outcome.
    const std::string& text = result.text;
    outcome.set(result.accepted ? job_key::job_id : key::error,
                Ref::checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
    return outcome.take();
}

Ref submit_job(std::string_view body, const std::string& submit_url, const std::optional<HeaderMap>& headers) {
    const http::CurlApi* api = http::curl_api();
    if (api == nullptr) throw std::runtime_error(std::string("the HTTP client cannot be created: ") + http::curl_load_error());
    const HeaderMap sent_headers = headers_to_send(headers);
    const ExchangeBounds bounds = exchange_bounds();

    Transfer transfer;
    {
        ReleaseGil unlocked;
        transfer = exchange(*api, body, submit_url, sent_headers, bounds);
    }
    if (!transfer.error.empty()) return job_outcome(ExchangeResult::failure(std::move(transfer.error)));
    return job_outcome(job_id_from_answer(decode_answer_text(transfer.body, transfer.content_type)));
}

}  // namespace vyr::jobs
