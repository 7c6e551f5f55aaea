#include "platform/sync/WorkerPool.h"

#include <cstring>
#include <string>

namespace platform {

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t stackSize, LogRoutine log)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), stackSize_(stackSize), log_(std::move(log)) {}

TWorkerPool::~TWorkerPool() {
    std::vector<TIdle*> idle;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        idle.swap(idle_);
    }
    // The busy ones find quit_ once the queue is empty.
    for (TIdle* thread : idle) {
        thread->wake.Signal();
    }
    for (const pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
}

void TWorkerPool::Post(Task task) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
        // Handed over directly: the thread wakes with its task and needs no
        // lock for it.
        TIdle* thread = idle_.back();
        idle_.pop_back();
        thread->task = std::move(task);
        lock.unlock();
        thread->wake.Signal();
        return;
    }
    tasks_.push_back(std::move(task));
    if (threads_.size() >= maxThreads_) {
        return; // the next thread to finish takes it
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
    TIdle self;
    for (;;) {
        Task task; // what a task holds goes before the next wait
        {
            std::lock_guard lock(mutex_);
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            } else if (quit_) {
                return;
            } else {
                idle_.push_back(&self);
            }
        }
        if (!task) {
            self.wake.Wait();
            task = std::move(self.task);
            self.task = nullptr;
            if (!task) {
                return; // told to end, nothing queued
            }
        }
        task();
    }
}

} // namespace platform
