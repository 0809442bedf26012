// Posting one serialized job request to the service and turning its answer, or the failure on
// the way, into the JobOutcome dictionary {success, job_id | error}.
#pragma once

#include "core/ref.hpp"
#include "jobs/answer.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::jobs {

using HeaderMap = std::map<std::string, std::string>;

// Time bounds of one exchange: the connection (name resolution and TLS handshake included) and
// the whole exchange. An expired bound fails the exchange like any other transport error.
struct ExchangeBounds {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds total{300'000};
};

// The bounds in force. Only the private test hooks replace them; the module offers no option.
ExchangeBounds exchange_bounds() noexcept;
void set_exchange_bounds(ExchangeBounds bounds) noexcept;

// An answer is read up to this size; a job answer is a few dozen bytes, so anything larger (or
// an answer that never ends) fails the read instead of filling memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// {"success": True, "job_id": ...} or {"success": False, "error": ...}, in that order.
Ref job_outcome(const ExchangeResult& result);

// Compresses `body` into one zlib stream, posts it to `submit_url` with "Content-Encoding:
// deflate", "Content-Type: application/gzip" and the caller's `headers` (a caller's header of
// either name, in any letter case, goes in place of the module's), and reads the job identifier
// from the answer. Every failure of the exchange comes back as a failure outcome; an invalid or
// oversized header, a caller's Content-Length or Transfer-Encoding, or an invalid URL fails
// before anything is sent. The interpreter lock is released while the body is compressed and
// while the request is on the network; on the main thread pending signals are looked at every
// kSignalLookInterval meanwhile, and a handler that raises abandons the transfer.
// Raises the exception of such a handler, and otherwise only when the interpreter fails; an HTTP
// library that cannot be loaded is a failure outcome that says how to get it.
Ref submit_job(std::string_view body, const std::string& submit_url, const std::optional<HeaderMap>& headers);

}  // namespace vyr::jobs
