#include "platform/net/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>

using platform::TLogRateLimiter;
using namespace std::chrono_literals;

TEST(LogRateLimiter, OneLinePerKeyPerInterval) {
    const TLogRateLimiter::Clock::time_point t0{};
    TLogRateLimiter limiter(60s, 3);
    const struct {
        const char* key;
        std::chrono::seconds at;
        bool allowed;
    } steps[] = {
        {"10.0.0.1", 0s, true},   {"10.0.0.1", 1s, false},  {"10.0.0.2", 30s, true},
        {"10.0.0.1", 59s, false}, {"10.0.0.1", 60s, true},  {"10.0.0.1", 61s, false},
        {"10.0.0.3", 62s, true},  {"10.0.0.4", 62s, false}, // three fresh keys held: dropped
        {"10.0.0.4", 90s, true},                            // 10.0.0.2's minute is over: room again
        {"10.0.0.2", 121s, true},                           // forgotten, so it logs anew
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " at " + std::to_string(step.at.count()));
        EXPECT_EQ(limiter.Allow(step.key, t0 + step.at), step.allowed);
    }
}
