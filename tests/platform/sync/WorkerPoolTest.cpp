#include "platform/sync/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoundedThread.h"

using namespace std::chrono_literals;
using platform::TWorkerPool;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t StackSize = 2 * 1024 * 1024;
#else
constexpr std::size_t StackSize = 256 * 1024;
#endif

// Queue limits: one no test outlives, and one every queued task soon passes.
constexpr std::chrono::milliseconds NeverLate = 1h;
constexpr std::chrono::milliseconds SoonLate = 1ms;

constexpr auto SafetyBound = TBoundedThread::SafetyBound;

// Tasks wait on it until the test opens it.
class TGate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    // False when it stayed shut for the safety bound.
    bool Wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, SafetyBound, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// What the tasks did, for the test to wait on and check.
struct TSeen {
    std::vector<int> started;             // task ids in the order they started
    std::vector<std::thread::id> threads; // the thread each started task ran on
    int running = 0;
    int mostRunning = 0;
    int finished = 0;
};

class TRecorder {
public:
    // A task that records its start, waits for the gate if given one, and
    // records its end.
    TWorkerPool::Task Task(int id, TGate* gate = nullptr) {
        return [this, id, gate] {
            {
                std::lock_guard lock(mutex_);
                seen_.started.push_back(id);
                seen_.threads.push_back(std::this_thread::get_id());
                seen_.mostRunning = std::max(seen_.mostRunning, ++seen_.running);
                changed_.notify_all();
            }
            if (gate != nullptr) {
                EXPECT_TRUE(gate->Wait()) << "task " << id << " was never let through";
            }
            {
                std::lock_guard lock(mutex_);
                --seen_.running;
                ++seen_.finished;
                // Under the lock: the test may end as soon as it sees this.
                changed_.notify_all();
            }
        };
    }

    bool WaitUntil(const std::function<bool(const TSeen&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, SafetyBound, [&] { return done(seen_); });
    }
    bool WaitRunning(int count) {
        return WaitUntil([count](const TSeen& s) { return s.running >= count; });
    }
    bool WaitFinished(int count) {
        return WaitUntil([count](const TSeen& s) { return s.finished == count; });
    }

    TSeen Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    TSeen seen_;
};

std::vector<int> Ids(int count) {
    std::vector<int> ids(static_cast<std::size_t>(count));
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

std::set<std::thread::id> Distinct(const std::vector<std::thread::id>& threads) {
    return {threads.begin(), threads.end()};
}

} // namespace

TEST(WorkerPool, StartsNoThreadBeforeTheFirstTask) {
    TWorkerPool pool(4, StackSize);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

// The only thread is held while the queue grows far past the limit: the
// tasks wait for it (the watcher finds the pool full, again and again) and
// then start in the order they came.
TEST(WorkerPool, TasksStartInTheOrderTheyWerePosted) {
    constexpr int Count = 50;
    TRecorder recorder;
    TGate gate;
    TWorkerPool pool(1, StackSize, {}, SoonLate);
    pool.Post(recorder.Task(0, &gate));
    ASSERT_TRUE(recorder.WaitRunning(1));
    for (int i = 1; i < Count; ++i) {
        pool.Post(recorder.Task(i));
    }
    std::this_thread::sleep_for(20ms); // the queued tasks pass the limit many times over
    gate.Open();
    ASSERT_TRUE(recorder.WaitFinished(Count));
    EXPECT_EQ(recorder.Seen().started, Ids(Count));
    EXPECT_EQ(pool.ThreadCount(), 1u);
}

// Tasks queued behind a busy thread cost no extra thread while they do not
// wait the limit: that thread takes them one after another.
TEST(WorkerPool, OneThreadRunsTheQueueWhileItMovesPromptly) {
    constexpr int Count = 200;
    TRecorder recorder;
    TGate gate;
    TWorkerPool pool(8, StackSize, {}, NeverLate);
    pool.Post(recorder.Task(0, &gate));
    ASSERT_TRUE(recorder.WaitRunning(1));
    for (int i = 1; i < Count; ++i) {
        pool.Post(recorder.Task(i));
    }
    gate.Open();
    ASSERT_TRUE(recorder.WaitFinished(Count));

    const TSeen seen = recorder.Seen();
    EXPECT_EQ(seen.started, Ids(Count));
    EXPECT_EQ(Distinct(seen.threads).size(), 1u);
    EXPECT_EQ(seen.mostRunning, 1);
    EXPECT_EQ(pool.ThreadCount(), 1u);
}

// A queued task that the busy one waits for gets a thread of its own once
// it has waited the limit, so the two cannot deadlock.
TEST(WorkerPool, ATaskWaitingForALaterOneDoesNotDeadlock) {
    TRecorder recorder;
    TGate laterRan;
    TWorkerPool pool(4, StackSize, {}, SoonLate);
    pool.Post(recorder.Task(0, &laterRan));
    ASSERT_TRUE(recorder.WaitRunning(1));
    pool.Post([&] {
        recorder.Task(1)();
        laterRan.Open();
    });
    ASSERT_TRUE(recorder.WaitFinished(2));

    const TSeen seen = recorder.Seen();
    EXPECT_EQ(seen.started, Ids(2));
    EXPECT_EQ(Distinct(seen.threads).size(), 2u);
    EXPECT_EQ(pool.ThreadCount(), 2u);
}

TEST(WorkerPool, NeverMoreThreadsThanTheBound) {
    constexpr int Count = 6;
    TRecorder recorder;
    TGate gate;
    TWorkerPool pool(3, StackSize, {}, SoonLate);
    for (int i = 0; i < Count; ++i) {
        pool.Post(recorder.Task(i, &gate));
    }
    ASSERT_TRUE(recorder.WaitRunning(3));
    // The three left in the queue pass the limit many times over: a pool
    // that ignored its bound would start threads for them now.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(pool.ThreadCount(), 3u);
    gate.Open();
    ASSERT_TRUE(recorder.WaitFinished(Count));

    const TSeen seen = recorder.Seen();
    EXPECT_EQ(seen.mostRunning, 3);
    EXPECT_EQ(Distinct(seen.threads).size(), 3u);
    EXPECT_EQ(pool.ThreadCount(), 3u);
}

// Threads are kept after a burst and serve the next ones: neither a burst
// of the same size nor single tasks start another, although the bound
// would allow it.
TEST(WorkerPool, ThreadsAreKeptAndReused) {
    constexpr int Burst = 3;
    TRecorder recorder;
    TWorkerPool pool(8, StackSize, {}, SoonLate);

    TGate first;
    for (int i = 0; i < Burst; ++i) {
        pool.Post(recorder.Task(i, &first));
    }
    ASSERT_TRUE(recorder.WaitRunning(Burst));
    first.Open();
    ASSERT_TRUE(recorder.WaitFinished(Burst));
    ASSERT_EQ(pool.ThreadCount(), static_cast<std::size_t>(Burst));
    const std::set<std::thread::id> kept = Distinct(recorder.Seen().threads);
    // Lets the threads get back to idle after their tasks returned; were one
    // still on its way there for a whole limit, the next burst would rightly
    // start a thread in its place.
    std::this_thread::sleep_for(50ms);

    TGate second;
    for (int i = Burst; i < 2 * Burst; ++i) {
        pool.Post(recorder.Task(i, &second));
    }
    ASSERT_TRUE(recorder.WaitRunning(Burst));
    EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(Burst));
    second.Open();
    ASSERT_TRUE(recorder.WaitFinished(2 * Burst));

    int count = 2 * Burst;
    for (int i = 0; i < 5; ++i, ++count) {
        pool.Post(recorder.Task(count));
        ASSERT_TRUE(recorder.WaitFinished(count + 1));
    }
    EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(Burst));
    EXPECT_EQ(Distinct(recorder.Seen().threads), kept);
}

// The queued tasks are still there when the pool is destroyed: the gate
// opens only once the destructor has begun.
TEST(WorkerPool, TheDestructorRunsEveryQueuedTask) {
    constexpr int Count = 30;
    struct TState {
        TRecorder recorder;
        TGate gate;
        std::unique_ptr<TWorkerPool> pool;
    };
    auto state = std::make_shared<TState>();
    state->pool = std::make_unique<TWorkerPool>(4, StackSize, TWorkerPool::LogRoutine{}, NeverLate);
    state->pool->Post(state->recorder.Task(0, &state->gate));
    ASSERT_TRUE(state->recorder.WaitRunning(1));
    for (int i = 1; i < Count; ++i) {
        state->pool->Post(state->recorder.Task(i));
    }
    TBoundedThread destroyer([state] { state->pool.reset(); });
    std::this_thread::sleep_for(20ms);
    state->gate.Open();
    ASSERT_TRUE(destroyer.Join()) << "the destructor did not return";

    const TSeen seen = state->recorder.Seen();
    EXPECT_EQ(seen.finished, Count);
    EXPECT_EQ(seen.started, Ids(Count));
}

// A thread the system refuses is reported, not thrown; the pool stays
// usable and its destructor returns.
TEST(WorkerPool, AThreadThatCannotStartIsReported) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    auto log = [&](const std::string& line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    };
    // More stack than the address space holds.
    constexpr std::size_t Huge = std::size_t{1} << 62;
    {
        TWorkerPool pool(2, Huge, log, SoonLate);
        pool.Post([] {});
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, SafetyBound, [&] { return !lines.empty(); }));
        EXPECT_EQ(pool.ThreadCount(), 0u);
    }
    std::lock_guard lock(mutex);
    EXPECT_NE(lines.front().find("Starting a worker thread failed"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("requests wait until one can be started"), std::string::npos)
        << lines.front();
}

// Destroyed while a running task waits for one still queued: the queued one
// must still get a thread once it has waited the limit.
TEST(WorkerPool, TheDestructorRunsATaskThatARunningOneWaitsFor) {
    struct TState {
        TRecorder recorder;
        TGate laterRan;
        std::unique_ptr<TWorkerPool> pool;
    };
    auto state = std::make_shared<TState>();
    state->pool = std::make_unique<TWorkerPool>(4, StackSize, TWorkerPool::LogRoutine{}, 100ms);
    state->pool->Post(state->recorder.Task(0, &state->laterRan));
    ASSERT_TRUE(state->recorder.WaitRunning(1));
    state->pool->Post([raw = state.get()] {
        raw->recorder.Task(1)();
        raw->laterRan.Open();
    });
    TBoundedThread destroyer([state] { state->pool.reset(); });
    ASSERT_TRUE(destroyer.Join()) << "the destructor did not return";
    EXPECT_EQ(state->recorder.Seen().finished, 2);
}

// A queued task posts another while the pool is being destroyed, after the
// queue has waited the limit.
TEST(WorkerPool, ATaskPostingDuringTheDestructor) {
    struct TState {
        TRecorder recorder;
        TGate gate;
        std::unique_ptr<TWorkerPool> pool;
    };
    auto state = std::make_shared<TState>();
    state->pool = std::make_unique<TWorkerPool>(4, StackSize, TWorkerPool::LogRoutine{}, 200ms);
    TWorkerPool* pool = state->pool.get();
    state->pool->Post([raw = state.get(), pool] {
        raw->recorder.Task(0, &raw->gate)();
        pool->Post(raw->recorder.Task(2));
    });
    ASSERT_TRUE(state->recorder.WaitRunning(1));
    state->pool->Post(state->recorder.Task(1));
    TBoundedThread destroyer([state] { state->pool.reset(); });
    std::this_thread::sleep_for(400ms);
    state->gate.Open();
    ASSERT_TRUE(destroyer.Join()) << "the destructor did not return";
    EXPECT_EQ(state->recorder.Seen().finished, 3);
}

namespace {

// True once the pool has come down to count threads, within the safety bound.
bool WaitForThreadCount(const TWorkerPool& pool, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + SafetyBound;
    while (pool.ThreadCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// A burst's threads end once idle for the idle limit, all but the last one,
// which serves what comes next; the next burst starts threads again.
TEST(WorkerPool, IdleThreadsEndAfterTheIdleLimitAllButTheLast) {
    constexpr int Burst = 4;
    TRecorder recorder;
    TWorkerPool pool(8, StackSize, {}, SoonLate, 20ms);

    TGate first;
    for (int i = 0; i < Burst; ++i) {
        pool.Post(recorder.Task(i, &first));
    }
    ASSERT_TRUE(recorder.WaitRunning(Burst));
    EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(Burst));
    first.Open();
    ASSERT_TRUE(recorder.WaitFinished(Burst));
    ASSERT_TRUE(WaitForThreadCount(pool, 1)) << pool.ThreadCount() << " threads stayed";
    std::this_thread::sleep_for(100ms); // five idle limits: the last one stays
    EXPECT_EQ(pool.ThreadCount(), 1u);

    pool.Post(recorder.Task(Burst));
    ASSERT_TRUE(recorder.WaitFinished(Burst + 1));
    TGate second;
    for (int i = Burst + 1; i < 2 * Burst + 1; ++i) {
        pool.Post(recorder.Task(i, &second));
    }
    ASSERT_TRUE(recorder.WaitRunning(Burst));
    EXPECT_EQ(pool.ThreadCount(), static_cast<std::size_t>(Burst));
    second.Open();
    ASSERT_TRUE(recorder.WaitFinished(2 * Burst + 1));
}

// Tasks handed to idle threads just as their idle limit passes: a thread
// that ended with its task, or that was handed one after it ended, loses it.
// A slow task each round makes the queue late, so threads keep joining, and
// the short limit ends them again soon after.
TEST(WorkerPool, ATaskHandedAsTheIdleLimitPassesStillRuns) {
    constexpr int Rounds = 1000;
    TRecorder recorder;
    TWorkerPool pool(8, StackSize, {}, SoonLate, 50us);
    int posted = 0;
    for (int round = 0; round < Rounds; ++round) {
        pool.Post([task = recorder.Task(posted++)] {
            std::this_thread::sleep_for(1500us);
            task();
        });
        pool.Post(recorder.Task(posted++));
        pool.Post(recorder.Task(posted++));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 7 % 2000));
    }
    ASSERT_TRUE(recorder.WaitFinished(posted)) << recorder.Seen().finished << " of " << posted << " ran";
    const std::vector<int> started = recorder.Seen().started;
    EXPECT_EQ(std::set<int>(started.begin(), started.end()).size(), started.size()) << "a task ran twice";
}
