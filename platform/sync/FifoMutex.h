#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <semaphore>

namespace platform {

// A mutex that serves its waiters in the order they arrived: unlock hands the
// lock straight to the longest waiter, so nobody is overtaken while queued
// and the wait is bounded by the queue ahead. Meets the standard Lockable
// requirements (std::lock_guard, std::unique_lock, std::scoped_lock).
class TFifoMutex {
public:
    TFifoMutex() = default;
    TFifoMutex(const TFifoMutex&) = delete;
    TFifoMutex& operator=(const TFifoMutex&) = delete;

    void lock();
    void unlock();
    // Takes the lock only when it is free and nobody waits for it.
    bool try_lock();

    // Threads queued in lock() right now (tests use it to line waiters up).
    std::size_t Waiting() const;

private:
    struct TWaiter {
        std::binary_semaphore granted{0};
    };

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<TWaiter*> queue_;
};

} // namespace platform
