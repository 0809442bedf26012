/*
 * Queues crash-report events as JSON text in memory and posts them when the client closes.
 * parse_data_source_name splits the address into scheme, key, host and project. The constructor
 * keeps that result, and a failed parse leaves the client disabled, so capture_message and close
 * do nothing. close sends each queued body as its own POST with the key in a header, all within
 * one shared deadline. It then empties the queue and resets the address, so the destructor's
 * second call does nothing.
 */
#include "system/crash_report.hpp"

#include "system/curl_library.hpp"

#include <nlohmann/json.hpp>

#include <ctime>

namespace vyr::crash {
namespace {

// The ingestion answer is not needed; without this, the transport would print it.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

std::string DataSourceName::endpoint() const { return scheme + "://" + host + "/api/" + project + "/events/"; }

std::optional<DataSourceName> parse_data_source_name(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    DataSourceName dsn;
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
    std::string_view rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    dsn.public_key = std::string(rest.substr(0, at));
    rest.remove_prefix(at + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    dsn.host = std::string(rest.substr(0, slash));
    std::string_view path = rest.substr(slash + 1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto last = path.rfind('/');
    dsn.project = std::string(last == std::string_view::npos ? path : path.substr(last + 1));
    if (dsn.project.empty()) return std::nullopt;
    return dsn;
}

Client::Client(std::string_view data_source_name, std::string release)
    : dsn_(parse_data_source_name(data_source_name)), release_(std::move(release)) {}

Client::~Client() { close(); }

void Client::capture_message(std::string_view level, std::string_view message) {
    if (!dsn_) return;
    nlohmann::json event = {
        {"level", level},
        {"logger", "vyr_utils.init"},
        {"message", message},
        {"platform", "native"},
        {"release", release_},
        {"timestamp", static_cast<long long>(std::time(nullptr))},
    };
    // Invalid UTF-8 in the message becomes U+FFFD instead of making the dump throw.
    queued_.push_back(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Client::close() noexcept {
    if (!dsn_) return;
    // The library is loaded only when something is queued. If it cannot be loaded, the events are
    // dropped.
    const http::CurlApi* curl_lib = queued_.empty() ? nullptr : http::curl_api();
    if (curl_lib == nullptr) {
        queued_.clear();
        dsn_.reset();
        return;
    }
    const std::string url = dsn_->endpoint();
    const std::string auth = "X-Report-Key: " + dsn_->public_key;
    const auto deadline = std::chrono::steady_clock::now() + kShutdownTimeout;
    for (const std::string& body : queued_) {
        // Each request may use only what is left of the shared deadline. Once it runs out, later
        // events are dropped unsent.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        CURL* curl = curl_lib->easy_init();
        if (curl == nullptr) break;
        curl_slist* headers = curl_lib->slist_append(nullptr, "Content-Type: application/json");
        headers = curl_lib->slist_append(headers, auth.c_str());
        curl_lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_lib->easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Keeps libcurl from using signals to enforce the timeout.
        curl_lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
        curl_lib->easy_perform(curl);  // best effort: a report that cannot be delivered is dropped
        curl_lib->slist_free_all(headers);
        curl_lib->easy_cleanup(curl);
    }
    queued_.clear();
    dsn_.reset();
}

}  // namespace vyr::crash
