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
#include <cstdio>
#include <functional>
#include <iterator>
#include <stdexcept>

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

// The client takes the URL as a C string, which a NUL would cut short, and no control character
// has a place in a request line: a URL holding one is refused.
std::string url_fault(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return "Request failed: the URL contains the control character " + std::string(code) + " at offset " +
                   std::to_string(i);
        }
    }
    if (!has_http_scheme(url)) return "Request failed: the URL is not an absolute http or https URL";
    return {};
}

// The module's own headers. A caller's header of the same name, in any letter case, goes in
// place of the module's, so the request carries exactly one of each.
struct ModuleHeader {
    std::string_view name;
    std::string_view value;
};
constexpr ModuleHeader kModuleHeaders[] = {{"Content-Encoding", "deflate"}, {"Content-Type", "application/gzip"}};

// Headers that frame the body. The client writes them from the body it sends; a caller's value
// would contradict that (a Content-Length that is too short cuts the body, one that is too long
// leaves the server waiting), so it is refused.
constexpr std::string_view kFramingHeaders[] = {"Content-Length", "Transfer-Encoding"};

// libcurl handles header lines of up to CURL_MAX_HTTP_HEADER bytes, the size its header
// callback documents (longer lines are not handled alike by all its versions), and builds the
// request head (request line, headers and, for a small body, the body) in one buffer of at most
// 1 MiB, past which it fails with a misleading "Out of memory". A line is held to the first
// bound, the URL with all header lines to the second less the room of a small body.
constexpr std::size_t kMaxHeaderLine = CURL_MAX_HTTP_HEADER;
constexpr std::size_t kMaxRequestHead = (std::size_t{1} << 20) - (std::size_t{64} << 10);

struct HeaderList {
    const http::CurlApi& api;
    curl_slist* list = nullptr;
    std::size_t bytes = 0;  // the lines as sent, with their line ends
    ~HeaderList() { api.slist_free_all(list); }

    void append(const std::string& line) {
        curl_slist* grown = api.slist_append(list, line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        list = grown;
        bytes += line.size() + 2;
    }
};

// "Name;" is how the client sends a header whose value is empty.
std::string header_line(std::string_view name, std::string_view value) {
    return value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
}

// Fills `out` with one line per header: the module's own headers the caller does not replace,
// then the caller's. Gives the failure text of the first header that cannot be sent instead.
std::string header_lines(const std::optional<HeaderMap>& callers, HeaderList& out) {
    const HeaderMap none;
    const HeaderMap& headers = callers ? *callers : none;
    const std::string* replaced[std::size(kModuleHeaders)] = {};
    bool caller_sets_expect = false;
    for (const auto& [name, value] : headers) {
        if (!is_header_name(name)) return "Request failed: invalid HTTP header name \"" + name + "\"";
        if (!is_header_value(value)) return "Request failed: invalid HTTP header value for \"" + name + "\"";
        for (const std::string_view framing : kFramingHeaders) {
            if (same_letters(name, framing)) return "Request failed: header '" + name + "' is set by the module";
        }
        for (std::size_t i = 0; i < std::size(kModuleHeaders); ++i) {
            if (!same_letters(name, kModuleHeaders[i].name)) continue;
            if (replaced[i] != nullptr) {
                return "Request failed: header '" + name + "' is given twice (also as '" + *replaced[i] + "')";
            }
            replaced[i] = &name;
        }
        if (name.size() + 2 + value.size() + 2 > kMaxHeaderLine) {
            return "Request failed: header '" + name + "' is too long (" + std::to_string(name.size() + 2 + value.size() + 2) +
                   " bytes; a header line may have at most " + std::to_string(kMaxHeaderLine) + ")";
        }
        caller_sets_expect = caller_sets_expect || same_letters(name, "expect");
    }
    for (std::size_t i = 0; i < std::size(kModuleHeaders); ++i) {
        if (replaced[i] == nullptr) out.append(header_line(kModuleHeaders[i].name, kModuleHeaders[i].value));
    }
    for (const auto& [name, value] : headers) out.append(header_line(name, value));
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

// The handles of one transfer, driven by a multi handle so that the wait can stop between two
// polls. Removing the transfer from the multi handle before it has ended abandons it and closes
// its connection; the multi handle's cleanup closes any connection it kept.
struct ClientHandles {
    const http::CurlApi& api;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool added = false;

    explicit ClientHandles(const http::CurlApi& library) : api(library), easy(api.easy_init()), multi(api.multi_init()) {
        if (easy == nullptr || multi == nullptr) {
            release();
            throw std::runtime_error("the HTTP client could not be created");
        }
    }
    ~ClientHandles() { release(); }
    ClientHandles(const ClientHandles&) = delete;
    ClientHandles& operator=(const ClientHandles&) = delete;

    void release() noexcept {
        if (added) api.multi_remove_handle(multi, easy);
        added = false;
        if (multi != nullptr) api.multi_cleanup(multi);
        if (easy != nullptr) api.easy_cleanup(easy);
        multi = nullptr;
        easy = nullptr;
    }
};

// How long one poll waits at most when nothing happens: short enough for the look at signals
// on the thread that runs their handlers; elsewhere the client's own timers wake it in time.
constexpr int kPollWithSignalsMs = static_cast<int>(kSignalLookInterval.count());
constexpr int kPollMs = 1000;

// The transfer's result, or nothing when `stop` asked to give up first.
std::optional<CURLcode> run_transfer(ClientHandles& transfer, const std::function<bool()>& stop, int poll_ms,
                                     std::string& multi_error) {
    const http::CurlApi& api = transfer.api;
    if (const CURLMcode added = api.multi_add_handle(transfer.multi, transfer.easy); added != CURLM_OK) {
        multi_error = api.multi_strerror(added);
        return CURLE_FAILED_INIT;
    }
    transfer.added = true;
    for (;;) {
        int running = 0;
        CURLMcode code = api.multi_perform(transfer.multi, &running);
        if (code == CURLM_OK && running == 0) break;
        if (code == CURLM_OK && stop()) return std::nullopt;
        if (code == CURLM_OK) code = api.multi_poll(transfer.multi, nullptr, 0, poll_ms, nullptr);
        if (code != CURLM_OK) {
            multi_error = api.multi_strerror(code);
            return CURLE_FAILED_INIT;
        }
    }
    int left = 0;
    while (const CURLMsg* message = api.multi_info_read(transfer.multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) return message->data.result;
    }
    multi_error = "the transfer ended without a result";
    return CURLE_FAILED_INIT;
}

// What the network part hands back: a failure text, or the answer's body and content type; or
// that it stopped because a signal handler raised.
struct Transfer {
    std::string error;
    std::string body;
    std::string content_type;
    bool interrupted = false;
};

Transfer failed(std::string error) { return {std::move(error), {}, {}}; }
Transfer interrupted() { return {{}, {}, {}, true}; }

// Touches no Python object: runs with the interpreter lock released. `stop` is asked between
// the steps of compressing and of the wait whether to give up; it answers quickly.
Transfer exchange(const http::CurlApi& api, std::string_view body, const std::string& url,
                  const std::optional<HeaderMap>& headers, const ExchangeBounds bounds, const std::function<bool()>& stop,
                  int poll_ms) {
    // The cheap checks first: a request they refuse is never compressed.
    if (std::string error = url_fault(url); !error.empty()) return failed(std::move(error));
    HeaderList lines{api};
    if (std::string error = header_lines(headers, lines); !error.empty()) return failed(std::move(error));
    if (url.size() + lines.bytes > kMaxRequestHead) {
        return failed("Request failed: the URL and headers are too long (" + std::to_string(url.size() + lines.bytes) +
                      " bytes; together they may have at most " + std::to_string(kMaxRequestHead) + ")");
    }
    Compressed compressed = zlib_compress(body, stop);
    if (compressed.stopped) return interrupted();
    if (!compressed.error.empty()) return failed(std::move(compressed.error));

    // What the client writes into outlives the handles.
    char client_error[CURL_ERROR_SIZE] = {};
    Received answer;
    ClientHandles transfer(api);
    CURL* curl = transfer.easy;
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

    std::string multi_error;
    const std::optional<CURLcode> result = run_transfer(transfer, stop, poll_ms, multi_error);
    if (!result) return interrupted();
    const CURLcode code = *result;
    const std::string client_text = client_error[0] != '\0' ? std::string(client_error)
                                    : !multi_error.empty()    ? multi_error
                                                              : std::string(api.easy_strerror(code));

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
    // A machine without the HTTP library still analyses; only a submission fails, saying why.
    if (api == nullptr) return job_outcome(ExchangeResult::failure(std::string("Request failed: ") + http::curl_load_error()));
    const ExchangeBounds bounds = exchange_bounds();

    Transfer transfer;
    {
        ReleaseGil unlocked;
        const std::function<bool()> stop = [&unlocked] { return unlocked.signal_handler_raised(); };
        transfer = exchange(*api, body, submit_url, headers, bounds, stop,
                            unlocked.handles_signals() ? kPollWithSignalsMs : kPollMs);
    }
    // A signal handler's exception is the caller's decision, not a failure of the exchange.
    if (transfer.interrupted) throw_pending();
    if (!transfer.error.empty()) return job_outcome(ExchangeResult::failure(std::move(transfer.error)));
    return job_outcome(job_id_from_answer(decode_answer_text(transfer.body, transfer.content_type)));
}

}  // namespace vyr::jobs
