#include "platform/net/LogRateLimiter.h"

namespace platform {

TLogRateLimiter::TLogRateLimiter(Clock::duration interval, std::size_t maxKeys)
    : interval_(interval), maxKeys_(maxKeys == 0 ? 1 : maxKeys) {}

bool TLogRateLimiter::Allow(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = last_.find(key);
    if (found != last_.end()) {
        if (now - found->second < interval_) {
            return false;
        }
        found->second = now;
        return true;
    }
    if (last_.size() >= maxKeys_) {
        // Keys whose interval is over need no memory; with every key still
        // fresh (a scan from very many addresses) the line is dropped.
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= interval_; });
        if (last_.size() >= maxKeys_) {
            return false;
        }
    }
    last_.emplace(key, now);
    return true;
}

} // namespace platform
