#include "platform/sync/WorkerPool.h"

#include <cstring>
#include <string>

namespace platform {

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t stackSize, LogRoutine log)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), stackSize_(stackSize), log_(std::move(log)) {}

TWorkerPool::~TWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_all();
    }
    for (const pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
}

void TWorkerPool::Post(Task task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ >= tasks_.size() || threads_.size() >= maxThreads_) {
        wake_.notify_one();
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize_);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        threads_.push_back(thread);
        return;
    }
    // The task waits for a thread that is running already.
    const bool none = threads_.empty();
    lock.unlock();
    if (log_) {
        log_(std::string("Starting a worker thread failed: ") + std::strerror(rc) +
             (none ? "; requests wait until one can be started." : ""));
    }
}

std::size_t TWorkerPool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void* TWorkerPool::ThreadMain(void* self) {
    static_cast<TWorkerPool*>(self)->Run();
    return nullptr;
}

void TWorkerPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) {
            return; // quit, nothing left
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr; // what the task holds goes before the next wait
        lock.lock();
    }
}

} // namespace platform
