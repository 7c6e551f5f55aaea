#include "platform/sync/WakeUp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "BoundedThread.h"

using namespace std::chrono_literals;
using platform::TWakeUp;

TEST(WakeUp, ASignalBeforeTheWaitIsKeptAndCountsOnce) {
    auto wake = std::make_shared<TWakeUp>();
    wake->Signal();
    wake->Signal();
    TBoundedThread first([wake] { wake->Wait(); });
    ASSERT_TRUE(first.Join()) << "the signals sent before the wait were lost";

    // Both signals went to that one wait: the next one sleeps until a new
    // signal.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    TBoundedThread second([wake, returned] {
        wake->Wait();
        returned->store(true);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned->load()) << "a wait returned without a signal";
    wake->Signal();
    EXPECT_TRUE(second.Join());
}

// The waiter destroys its wake-up as soon as Wait returns, while the
// signaller may still be inside Signal; a fresh object each round (often at
// the address of the last one, so a late wake-up can land on a sleeping
// successor and must count as spurious). The sanitizers watch the memory.
TEST(WakeUp, TheWaiterMayDestroyItAsSoonAsWaitReturns) {
    constexpr int Rounds = 20000;
    struct TState {
        std::atomic<TWakeUp*> published{nullptr};
        std::atomic<int> signalled{0}; // rounds whose signal was sent
        std::atomic<int> early{0};
        std::atomic<bool> stop{false};
    };
    auto state = std::make_shared<TState>();

    TBoundedThread signaller([state] {
        for (int i = 0; i < Rounds; ++i) {
            TWakeUp* wake = nullptr;
            while ((wake = state->published.exchange(nullptr)) == nullptr) {
                if (state->stop) {
                    return;
                }
                std::this_thread::yield();
            }
            state->signalled.store(i + 1);
            wake->Signal(); // the waiter may free it during this call
        }
    });
    TBoundedThread waiter([state] {
        for (int i = 0; i < Rounds; ++i) {
            auto wake = std::make_unique<TWakeUp>();
            state->published.store(wake.get());
            wake->Wait();
            if (state->signalled.load() != i + 1) {
                ++state->early;
            }
        }
    });
    const bool finished = waiter.Join();
    state->stop = true;
    ASSERT_TRUE(finished) << "stalled after " << state->signalled.load() << " rounds";
    ASSERT_TRUE(signaller.Join());
    EXPECT_EQ(state->signalled.load(), Rounds);
    EXPECT_EQ(state->early.load(), 0);
}

// A wait with a limit gives up without a signal, returns at once with one,
// and a signal that comes after it gave up is kept for the next wait.
TEST(WakeUp, WaitForGivesUpAndKeepsALaterSignal) {
    auto wake = std::make_shared<TWakeUp>();
    EXPECT_FALSE(wake->WaitFor(5ms));
    wake->Signal();
    EXPECT_TRUE(wake->WaitFor(0ms)) << "a signal sent before the wait was lost";
    EXPECT_FALSE(wake->WaitFor(1ms)) << "one signal counted twice";

    TBoundedThread signaller([wake] {
        std::this_thread::sleep_for(10ms);
        wake->Signal();
    });
    EXPECT_TRUE(wake->WaitFor(TBoundedThread::SafetyBound)) << "a signal during the wait was missed";
    ASSERT_TRUE(signaller.Join());
}

// Two threads take turns: a lost wake-up stalls them, a wait that returns
// without its signal shows as a round seen early. The server waits without a
// limit, or with limits so short that its waits keep giving up just as the
// signal comes, where a signal lost between giving up and the next wait
// stalls the rounds.
struct TPingPongCase {
    const char* name;
    bool limited;
};

class WakeUpPingPong : public ::testing::TestWithParam<TPingPongCase> {};

TEST_P(WakeUpPingPong, SeesEveryRound) {
    constexpr int Rounds = 20000;
    struct TState {
        TWakeUp ping;
        TWakeUp pong;
        std::atomic<int> answered{0};
        std::atomic<int> early{0};
        std::atomic<int> gaveUp{0};
    };
    auto state = std::make_shared<TState>();
    const bool limited = GetParam().limited;

    TBoundedThread server([state, limited] {
        for (int i = 0; i < Rounds; ++i) {
            if (!limited) {
                state->ping.Wait();
            } else {
                while (!state->ping.WaitFor(std::chrono::microseconds(i % 20))) {
                    ++state->gaveUp;
                }
            }
            state->answered.store(i + 1, std::memory_order_relaxed);
            state->pong.Signal();
        }
    });
    TBoundedThread client([state] {
        for (int i = 0; i < Rounds; ++i) {
            state->ping.Signal();
            state->pong.Wait();
            if (state->answered.load(std::memory_order_relaxed) != i + 1) {
                ++state->early;
            }
        }
    });
    ASSERT_TRUE(client.Join()) << "stalled after " << state->answered.load() << " rounds";
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(state->answered.load(), Rounds);
    EXPECT_EQ(state->early.load(), 0);
    if (limited) {
        EXPECT_GT(state->gaveUp.load(), 0) << "no wait gave up: the race was never run";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, WakeUpPingPong,
                         ::testing::Values(TPingPongCase{"Wait", false},
                                           TPingPongCase{"WaitForShortLimits", true}),
                         [](const ::testing::TestParamInfo<TPingPongCase>& info) { return info.param.name; });
