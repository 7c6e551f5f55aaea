#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "platform/sync/WakeUp.h"

namespace platform {

// Runs tasks on a few threads, in the order they were posted. A thread is
// started only when a task finds none free, up to a bound; threads are kept
// and reused, the one that went idle last first (its stack and caches are
// warm, the others sleep on). Tasks beyond the bound wait for a free thread.
class TWorkerPool {
public:
    using Task = std::function<void()>;
    // Reports a thread that could not be started; called on the posting thread.
    using LogRoutine = std::function<void(const std::string&)>;

    TWorkerPool(std::size_t maxThreads, std::size_t stackSize, LogRoutine log = {});
    // Runs every task still queued, then ends the threads.
    ~TWorkerPool();

    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    void Post(Task task);

    // Threads started so far.
    std::size_t ThreadCount() const;

private:
    // An idle thread, asleep until it is handed a task or told to end.
    struct TIdle {
        TWakeUp wake;
        Task task; // empty when woken to end
    };

    static void* ThreadMain(void* self);
    void Run();

    const std::size_t maxThreads_;
    const std::size_t stackSize_;
    LogRoutine log_;
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;   // only while no thread is idle
    std::vector<TIdle*> idle_; // the last one idle at the back
    std::vector<pthread_t> threads_;
    bool quit_ = false;
};

} // namespace platform
