#include "platform/sync/FifoMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using platform::TFifoMutex;

namespace {

// Waits until the mutex has the given number of threads queued; gives up
// after a safety bound so a fault cannot hang the suite.
bool WaitForQueue(const TFifoMutex& mutex, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mutex.Waiting() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(FifoMutex, WaitersGetTheLockInTheOrderTheyArrived) {
    TFifoMutex mutex;
    std::vector<int> order; // written only by the holder of the lock
    std::vector<std::thread> threads;
    mutex.lock();
    constexpr int Count = 12;
    for (int i = 0; i < Count; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        ASSERT_TRUE(WaitForQueue(mutex, static_cast<std::size_t>(i + 1))) << "waiter " << i;
    }
    mutex.unlock();
    for (auto& t : threads) {
        t.join();
    }
    std::vector<int> expected(Count);
    for (int i = 0; i < Count; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mutex.Waiting(), 0u);
}

TEST(FifoMutex, UnlockHandsOverSoANewcomerCannotOvertakeTheQueue) {
    TFifoMutex mutex;
    mutex.lock();
    EXPECT_FALSE(mutex.try_lock());

    std::mutex gate;
    gate.lock(); // keeps the queued thread inside its turn
    std::thread queued([&] {
        std::lock_guard lock(mutex);
        std::lock_guard hold(gate);
    });
    ASSERT_TRUE(WaitForQueue(mutex, 1));
    mutex.unlock();
    // The waiter owns it now, whether or not it has woken yet.
    EXPECT_FALSE(mutex.try_lock());
    gate.unlock();
    queued.join();

    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FifoMutex, ManyThreadsKeepMutualExclusion) {
    TFifoMutex mutex;
    int inside = 0;
    int maxInside = 0;
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard lock(mutex);
                maxInside = std::max(maxInside, ++inside);
                ++total;
                --inside;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(total, 8 * 2000);
}
