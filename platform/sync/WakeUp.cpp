#include "platform/sync/WakeUp.h"

#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel waits on the word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// A relative timeout, or none.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout = nullptr) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

void TWakeUp::Wait() {
    uint32_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if (state == Signalled) {
            state_.store(Idle, std::memory_order_relaxed);
            return;
        }
        // Announce the sleep, so Signal knows to make the wake-up call.
        if (state == Idle && !state_.compare_exchange_weak(state, Sleeping, std::memory_order_acquire)) {
            continue; // state now holds what is there
        }
        FutexWait(state_, Sleeping);
        state = state_.load(std::memory_order_acquire);
    }
}

bool TWakeUp::WaitFor(std::chrono::nanoseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    uint32_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if (state == Signalled) {
            state_.store(Idle, std::memory_order_relaxed);
            return true;
        }
        if (state == Idle && !state_.compare_exchange_weak(state, Sleeping, std::memory_order_acquire)) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // No longer asleep, unless a signal came in the meantime.
            state = Sleeping;
            if (state_.compare_exchange_strong(state, Idle, std::memory_order_acquire)) {
                return false;
            }
            continue; // state holds the signal
        }
        const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        FutexWait(state_, Sleeping, &timeout);
        state = state_.load(std::memory_order_acquire);
    }
}

void TWakeUp::Signal() {
    std::atomic<uint32_t>* const word = &state_;
    // After this exchange the waiter may return at any time: only the
    // address is used below.
    if (state_.exchange(Signalled, std::memory_order_release) == Sleeping) {
        FutexWakeOne(word);
    }
}

} // namespace platform
