#include "platform/sync/WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

namespace {

// What a new thread starts with.
struct TStart {
    TWorkerPool* pool;
    TWorkerPool::Task task;
    uint64_t started;
};

} // namespace

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t stackSize, LogRoutine log,
                         std::chrono::milliseconds queueLimit, std::chrono::microseconds idleLimit)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), stackSize_(stackSize), queueLimit_(queueLimit),
      idleLimit_(idleLimit), log_(std::move(log)), watcher_([this] { Watch(); }) {}

TWorkerPool::~TWorkerPool() {
    std::unique_lock lock(mutex_);
    // Every queued task runs, also those that running tasks still post or
    // wait for: the watcher keeps adding threads meanwhile.
    draining_ = true;
    while (!tasks_.empty() || busy_ > 0) {
        if (threads_.empty()) {
            // No thread could ever be started: the tasks run here.
            Task task = std::move(tasks_.front().task);
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        drained_.wait(lock);
    }
    // Nothing runs and nothing can post any more.
    quit_ = true;
    std::vector<TIdle*> idle;
    idle.swap(idle_);
    const std::vector<pthread_t> threads = threads_;
    lock.unlock();
    watch_.notify_all();
    watcher_.join();
    for (TIdle* thread : idle) {
        thread->wake.Signal();
    }
    for (const pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
}

void TWorkerPool::Post(Task task) {
    const Clock::time_point now = Clock::now();
    std::unique_lock lock(mutex_);
    tasks_.push_back({std::move(task), now});
    std::string failure;
    if (busy_ == 0 || Late(now)) {
        AddWorker(failure);
    }
    // While tasks queue, the watcher adds threads should they wait too long
    // with no further post to notice it.
    const bool wake = !tasks_.empty() && !watching_;
    if (wake) {
        watching_ = true;
    }
    lock.unlock();
    if (wake) {
        watch_.notify_one();
    }
    if (!failure.empty() && log_) {
        log_(failure);
    }
}

bool TWorkerPool::Late(Clock::time_point now) const {
    return !tasks_.empty() && now - tasks_.front().since >= queueLimit_;
}

TWorkerPool::TAdded TWorkerPool::AddWorker(std::string& failure) {
    if (!idle_.empty()) {
        // Handed over directly: the thread wakes with its task and needs no
        // lock for it.
        TIdle* thread = idle_.back();
        idle_.pop_back();
        thread->task = std::move(tasks_.front().task);
        tasks_.pop_front();
        ++busy_;
        thread->started = ++started_;
        thread->wake.Signal();
        return TAdded::Yes;
    }
    if (threads_.size() >= maxThreads_) {
        return TAdded::Full; // the next thread to finish takes it
    }
    auto start = std::make_unique<TStart>(TStart{this, std::move(tasks_.front().task), started_ + 1});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize_);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &ThreadMain, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The task waits for a thread that is running already, or one that
        // can be started later.
        tasks_.front().task = std::move(start->task);
        std::string text = std::string("Starting a worker thread failed: ") + std::strerror(rc) +
                           (threads_.empty() ? "; requests wait until one can be started." : "");
        // Told once while the starts keep failing the same way.
        if (text != lastFailure_) {
            lastFailure_ = text;
            failure = std::move(text);
        }
        return TAdded::Failed;
    }
    lastFailure_.clear();
    start.release(); // the thread owns it now
    tasks_.pop_front();
    threads_.push_back(thread);
    ++busy_;
    ++started_;
    return TAdded::Yes;
}

std::size_t TWorkerPool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void* TWorkerPool::ThreadMain(void* start) {
    std::unique_ptr<TStart> owned(static_cast<TStart*>(start));
    owned->pool->Run(std::move(owned->task), owned->started);
    return nullptr;
}

void TWorkerPool::Run(Task first, uint64_t mine) {
    first();
    first = nullptr;
    TIdle self;
    for (;;) {
        Task task; // what a task holds goes before the next wait
        {
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex_);
            // Another thread took tasks while this one ran its own and the
            // queue moves promptly: that one keeps it moving, and this one
            // steps back, so a passing delay does not leave two threads
            // queuing behind one lock for good.
            const bool spare = started_ != mine && busy_ > 1 && !Late(now);
            if (!tasks_.empty() && !spare) {
                task = std::move(tasks_.front().task);
                tasks_.pop_front();
                mine = ++started_;
            } else {
                --busy_;
                if (draining_ && busy_ == 0 && tasks_.empty()) {
                    drained_.notify_all();
                }
                idle_.push_back(&self);
            }
        }
        if (!task) {
            while (!self.wake.WaitFor(idleLimit_)) {
                if (Retire(self)) {
                    return;
                }
            }
            task = std::move(self.task);
            self.task = nullptr;
            if (!task) {
                return; // told to end
            }
            mine = self.started;
        }
        task();
    }
}

bool TWorkerPool::Retire(TIdle& self) {
    std::lock_guard lock(mutex_);
    const auto idle = std::find(idle_.begin(), idle_.end(), &self);
    // Not idle any more: handed a task, or told to end, and its signal is
    // on the way.
    if (idle == idle_.end() || threads_.size() <= 1) {
        return false;
    }
    idle_.erase(idle);
    const pthread_t me = pthread_self();
    threads_.erase(std::find_if(threads_.begin(), threads_.end(),
                                [me](pthread_t thread) { return pthread_equal(thread, me) != 0; }));
    // Nobody joins it now; it touches the pool no more once the lock is let go.
    pthread_detach(me);
    return true;
}

void TWorkerPool::Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Asleep while nothing queues, so an idle pool wakes nobody.
        watch_.wait(lock, [this] { return quit_ || watching_; });
        if (quit_) {
            return;
        }
        if (tasks_.empty()) {
            watching_ = false;
            continue;
        }
        const Clock::time_point due = tasks_.front().since + queueLimit_;
        if (Clock::now() < due) {
            watch_.wait_until(lock, due);
            continue; // look again: the queue may have moved meanwhile
        }
        std::string failure;
        if (AddWorker(failure) != TAdded::Yes) {
            if (!failure.empty() && log_) {
                lock.unlock();
                log_(failure);
                lock.lock();
            }
            // Every thread is busy, or none could be started: looked at
            // again one limit later, not at once.
            watch_.wait_for(lock, queueLimit_);
        }
    }
}

} // namespace platform
