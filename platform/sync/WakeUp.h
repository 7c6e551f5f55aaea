#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// One thread sleeps in Wait until another calls Signal. Unlike a condition
// variable it needs no mutex on either side, and Signal touches the object
// only before its wake-up call: the waiter may return and destroy it while
// Signal is still in that call (the kernel wakes by address, and a stray
// wake-up of whatever lives there later is taken as spurious).
class TWakeUp {
public:
    TWakeUp() = default;
    TWakeUp(const TWakeUp&) = delete;
    TWakeUp& operator=(const TWakeUp&) = delete;

    // Returns once Signal has been called since the last Wait returned.
    void Wait();
    // As Wait, but gives up after the limit: false then, and a later Signal
    // is kept for the next wait.
    bool WaitFor(std::chrono::nanoseconds limit);
    void Signal();

private:
    enum : uint32_t { Idle = 0, Signalled = 1, Sleeping = 2 };
    std::atomic<uint32_t> state_{Idle};
};

} // namespace platform
