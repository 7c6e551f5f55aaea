#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace platform {

// Shuts a socket down once an armed deadline passes, so that a call blocked
// on it (a library that waits for its server without a limit of its own)
// returns with an error. It keeps a duplicate of the descriptor: the socket it
// shuts is always the one it was given, even after its owner closed its own.
class TSocketDeadline {
public:
    // Throws std::system_error when the descriptor cannot be duplicated.
    explicit TSocketDeadline(int socket);
    ~TSocketDeadline();
    TSocketDeadline(const TSocketDeadline&) = delete;
    TSocketDeadline& operator=(const TSocketDeadline&) = delete;

    void Arm(std::chrono::milliseconds after);
    void Disarm();
    // True once a deadline passed and the socket was shut.
    bool Passed() const;

private:
    void Watch(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool passed_ = false;
    int socket_;
    std::jthread watcher_; // last: it stops and joins before the rest goes
};

} // namespace platform
