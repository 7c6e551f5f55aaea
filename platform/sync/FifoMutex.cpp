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
    self.granted.wait(lock, [&self] { return self.owner; });
}

void TFifoMutex::unlock() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        held_ = false;
        return;
    }
    // The lock passes on without being free in between, so a newcomer
    // cannot slip in ahead of the queue.
    TWaiter* next = queue_.front();
    queue_.pop_front();
    next->owner = true;
    next->granted.notify_one();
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
