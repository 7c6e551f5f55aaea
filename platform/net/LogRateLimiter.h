#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// At most one log line per key (a peer's address) per interval, so a scan
// from many connections cannot flood the log. Thread-safe.
class TLogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit TLogRateLimiter(Clock::duration interval = std::chrono::minutes(1), std::size_t maxKeys = 4096);

    // True when a line for this key may be written now; it then counts as
    // written at that moment.
    bool Allow(const std::string& key, Clock::time_point now);

private:
    const Clock::duration interval_;
    const std::size_t maxKeys_;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> last_;
};

} // namespace platform
