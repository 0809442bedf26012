// A small crash-reporting client: started while the module initialises, released before the
// init function returns. Events captured in between are posted as JSON to the ingestion
// endpoint named by the data source name ("https://KEY@HOST/PROJECT") when the client closes,
// with a bounded wait. An empty data source name disables the client entirely: nothing is
// queued, no thread is started and nothing is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::crash {

struct DataSourceName {
    std::string scheme;      // "https" or "http"
    std::string public_key;  // the user part of the address
    std::string host;        // host[:port]
    std::string project;     // the last path component

    // Where events are posted: SCHEME://HOST/api/PROJECT/events/
    std::string endpoint() const;
};

// Parses "SCHEME://KEY@HOST[/PATH]/PROJECT"; nothing for an empty or malformed text.
std::optional<DataSourceName> parse_data_source_name(std::string_view text);

class Client {
public:
    static constexpr std::chrono::milliseconds kShutdownTimeout{2000};

    Client(std::string_view data_source_name, std::string release);
    ~Client();  // close()
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool enabled() const noexcept { return dsn_.has_value(); }

    // Queues an event; a no-op when the client is disabled.
    void capture_message(std::string_view level, std::string_view message);

    // Sends queued events, waiting at most kShutdownTimeout in all, then disables the client.
    void close() noexcept;

private:
    std::optional<DataSourceName> dsn_;
    std::string release_;
    std::vector<std::string> queued_;  // JSON bodies
};

}  // namespace vyr::crash
