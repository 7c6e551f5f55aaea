#pragma once

// Whether a lock is held: asked from another thread, since a thread must not
// probe a mutex it may hold itself.

#include <mutex>
#include <thread>

namespace testsupport {

template <class TLock> bool HeldElsewhere(TLock& lock) {
    bool free = false;
    std::thread probe([&] {
        if (lock.try_lock()) {
            free = true;
            lock.unlock();
        }
    });
    probe.join();
    return !free;
}

} // namespace testsupport
