#include "platform/sync/WakeUp.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel waits on the word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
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

void TWakeUp::Signal() {
    std::atomic<uint32_t>* const word = &state_;
    // After this exchange the waiter may return at any time: only the
    // address is used below.
    if (state_.exchange(Signalled, std::memory_order_release) == Sleeping) {
        FutexWakeOne(word);
    }
}

} // namespace platform
