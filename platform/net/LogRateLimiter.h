#pragma once

#include <chrono>
#include <map>
#include <string>

namespace platform {

// One log line per key (a peer's address) an interval, for at most maxKeys keys
// at a time, so a scan cannot flood the log. For one thread at a time.
class TLogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit TLogRateLimiter(Clock::duration interval = std::chrono::minutes(1), std::size_t maxKeys = 4096)
        : interval_(interval), maxKeys_(maxKeys) {}

    // True when a line for this key may be written now; it then counts as written.
    bool Allow(const std::string& key, Clock::time_point now) {
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= interval_; });
        return last_.size() < maxKeys_ && last_.emplace(key, now).second;
    }

private:
    const Clock::duration interval_;
    const std::size_t maxKeys_;
    std::map<std::string, Clock::time_point> last_;
};

} // namespace platform
