#include "platform/sync/FifoMutex.h"

namespace platform {

void TFifoMutex::lock() {
    std::unique_lock lock(mutex_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return;
    }
    TWaiter self;
    queue_.push_back(&self);
    lock.unlock();
    // Woken owning the lock; the mutex is not taken again, so the hand-over
    // costs one wake-up.
    self.granted.acquire();
}

void TFifoMutex::unlock() {
    TWaiter* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        // The lock passes on without being free in between, so a newcomer
        // cannot slip in ahead of the queue.
        next = queue_.front();
        queue_.pop_front();
    }
    next->granted.release();
}

bool TFifoMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_ || !queue_.empty()) {
        return false;
    }
    held_ = true;
    return true;
}

std::size_t TFifoMutex::Waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace platform
