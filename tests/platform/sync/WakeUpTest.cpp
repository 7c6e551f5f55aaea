#include "platform/sync/WakeUp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using platform::TWakeUp;

namespace {

// Only so that a fault cannot hang the suite.
constexpr auto SafetyBound = 20s;

bool WaitForFlag(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + SafetyBound;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(WakeUp, ASignalBeforeTheWaitIsKeptAndCountsOnce) {
    TWakeUp wake;
    wake.Signal();
    wake.Signal();
    wake.Wait(); // returns at once: the signals came first

    // Both signals were taken by that one wait: the next one sleeps until
    // a new signal.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        wake.Wait();
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned.load());
    wake.Signal();
    const bool woke = WaitForFlag(returned);
    EXPECT_TRUE(woke);
    while (!returned.load()) {
        wake.Signal(); // frees a waiter that a fault left asleep
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
}

// Two threads take turns: a lost wake-up stalls them, a wait that returns
// without its signal shows as a round seen early.
TEST(WakeUp, PingPongSeesEveryRound) {
    constexpr int Rounds = 20000;
    TWakeUp ping;
    TWakeUp pong;
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> serverDone{false};
    std::atomic<bool> clientDone{false};
    std::atomic<int> early{0};

    std::thread server([&] {
        for (int i = 0; i < Rounds && !stop; ++i) {
            ping.Wait();
            answered.store(i + 1, std::memory_order_relaxed);
            pong.Signal();
        }
        serverDone = true;
    });
    std::thread client([&] {
        for (int i = 0; i < Rounds && !stop; ++i) {
            ping.Signal();
            pong.Wait();
            if (answered.load(std::memory_order_relaxed) != i + 1) {
                ++early;
            }
        }
        clientDone = true;
    });

    const bool finished = WaitForFlag(clientDone) && WaitForFlag(serverDone);
    EXPECT_TRUE(finished) << "stalled after " << answered.load() << " rounds";
    stop = true;
    while (!serverDone.load() || !clientDone.load()) {
        ping.Signal(); // frees threads that a lost wake-up left asleep
        pong.Signal();
        std::this_thread::sleep_for(1ms);
    }
    server.join();
    client.join();
    EXPECT_EQ(answered.load(), Rounds);
    EXPECT_EQ(early.load(), 0);
}

// The waiter destroys its wake-up as soon as Wait returns, while the
// signaller may still be inside Signal; a fresh object each round (often at
// the address of the last one, so a late wake-up lands on a sleeping
// successor and must count as spurious). The sanitizers watch the memory.
TEST(WakeUp, TheWaiterMayDestroyItAsSoonAsWaitReturns) {
    constexpr int Rounds = 20000;
    std::atomic<TWakeUp*> published{nullptr}; // taken by the signaller
    std::atomic<TWakeUp*> current{nullptr};   // the one being waited on
    std::atomic<int> signalled{0};            // rounds whose signal was sent
    std::atomic<int> early{0};
    std::atomic<bool> stop{false};

    std::thread signaller([&] {
        for (int i = 0; i < Rounds && !stop; ++i) {
            TWakeUp* wake = nullptr;
            while (!stop && (wake = published.exchange(nullptr)) == nullptr) {
                std::this_thread::yield();
            }
            if (wake != nullptr) {
                signalled.store(i + 1);
                wake->Signal(); // the waiter may free it during this call
            }
        }
    });

    std::atomic<bool> waiterDone{false};
    std::thread waiter([&] {
        for (int i = 0; i < Rounds && !stop; ++i) {
            auto wake = std::make_unique<TWakeUp>();
            current.store(wake.get());
            published.store(wake.get());
            wake->Wait();
            current.store(nullptr);
            if (signalled.load() != i + 1) {
                ++early;
            }
        }
        waiterDone = true;
    });

    const bool finished = WaitForFlag(waiterDone);
    EXPECT_TRUE(finished) << "stalled after " << signalled.load() << " rounds";
    stop = true;
    signaller.join();
    if (!finished) {
        // A waiter left asleep by a lost wake-up still owns its object.
        while (!waiterDone.load()) {
            if (TWakeUp* wake = current.load()) {
                wake->Signal();
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    waiter.join();
    EXPECT_EQ(signalled.load(), Rounds);
    EXPECT_EQ(early.load(), 0);
}
