#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/sync/WakeUp.h"

namespace platform {

// Runs tasks on a few threads, in the order they were posted. While a thread
// is busy, further tasks queue and it takes them one after another without
// sleeping in between; another thread joins only once the oldest queued task
// has waited the queue limit (the busy ones are blocked, say behind a slow
// device, or cannot keep up), and steps back once the queue moves promptly
// again. Tasks that would only queue behind one lock anyway thus cost no
// extra threads and no wake-up each, while other work waits at most the
// limit for a thread. Threads are started up to a bound, kept and reused, the
// one that went idle last first; one that stayed idle for the idle limit
// ends, all but the last, so a burst's threads do not stay for good.
class TWorkerPool {
public:
    using Task = std::function<void()>;
    // Reports a thread that could not be started; called without the lock.
    using LogRoutine = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds DefaultQueueLimit{10};
    static constexpr std::chrono::milliseconds DefaultIdleLimit{60000};

    TWorkerPool(std::size_t maxThreads, std::size_t stackSize, LogRoutine log = {},
                std::chrono::milliseconds queueLimit = DefaultQueueLimit,
                std::chrono::microseconds idleLimit = DefaultIdleLimit);
    // Runs every task still queued, and those the running ones still post,
    // then ends the threads. If no thread could ever be started, the queued
    // tasks run on the destroying thread.
    ~TWorkerPool();

    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    void Post(Task task);

    // Threads started so far (the watcher not counted).
    std::size_t ThreadCount() const;

private:
    struct TQueued {
        Task task;
        Clock::time_point since;
    };
    // An idle thread, asleep until it is handed a task or told to end.
    struct TIdle {
        TWakeUp wake;
        Task task;            // empty when woken to end
        uint64_t started = 0; // started_ when it was handed
    };

    enum class TAdded { Yes, Full, Failed };

    static void* ThreadMain(void* start);
    void Run(Task first, uint64_t mine);
    void Watch();
    // The oldest queued task has waited the limit. Under the lock.
    bool Late(Clock::time_point now) const;
    // Hands the oldest task to one more thread: an idle one, or a new one.
    // Under the lock; a failure to start one is put in failure.
    TAdded AddWorker(std::string& failure);
    // An idle thread whose idle limit passed ends, if it is still idle and
    // not the last one: true then, and it is no longer the pool's to join.
    bool Retire(TIdle& self);

    const std::size_t maxThreads_;
    const std::size_t stackSize_;
    const Clock::duration queueLimit_;
    const Clock::duration idleLimit_;
    LogRoutine log_;
    mutable std::mutex mutex_;
    std::deque<TQueued> tasks_; // only while some thread is busy
    std::vector<TIdle*> idle_;  // the last one idle at the back
    std::vector<pthread_t> threads_;
    std::string lastFailure_; // of starting a thread, told once
    std::size_t busy_ = 0;    // threads running or about to take a task
    uint64_t started_ = 0;    // tasks taken so far
    bool watching_ = false;   // the watcher looks at the queue
    bool draining_ = false;   // the destructor waits for the queue to empty
    bool quit_ = false;       // drained: the watcher and idle threads end
    std::condition_variable watch_;
    std::condition_variable drained_;
    std::thread watcher_; // last: started once the rest is set up
};

} // namespace platform
