#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"

namespace {

// A member-card device that keeps the first card until the test lets go,
// and notes every card number in the order the cards reach it.
class GateMember : public TBaseMember {
public:
    bool WriteMemberCard(std::string CardNo, std::string, std::string, std::string, int) override {
        std::unique_lock lock(mutex_);
        cards_.push_back(CardNo);
        onStrand_ = onStrand_ && Service != nullptr && Service->RunningHere();
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return true;
    }

    void WaitForFirstCard() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !cards_.empty(); });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> Cards() {
        std::lock_guard lock(mutex_);
        return cards_;
    }
    bool OnStrand() {
        std::lock_guard lock(mutex_);
        return onStrand_;
    }

    const TGuardedMember* Service = nullptr;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool onStrand_ = true;
    std::vector<std::string> cards_;
};

TEST(GuardedDevicesTest, CallsReachTheDeviceOneAtATimeInTheOrderTheyWereMade) {
    // Threads to spare: only the strand keeps the calls apart.
    asio::thread_pool devices{4};
    GateMember device;
    TGuardedMember member(devices.get_executor(), &device);
    device.Service = &member;

    constexpr int Queued = 8;
    const auto card = [](int i) { return "M" + std::to_string(i); };
    std::vector<std::thread> callers;
    const auto call = [&](int i) {
        callers.emplace_back(
            [&member, &card, i] { EXPECT_TRUE(member.WriteMemberCard(card(i), "", "", "", -1)); });
    };
    // The first call holds the device; the others queue one by one (a call
    // that reaches the device beside it ends the wait as well).
    call(0);
    device.WaitForFirstCard();
    for (int i = 1; i <= Queued; ++i) {
        call(i);
        while (member.Waiting() < static_cast<std::size_t>(i) && device.Cards().size() == 1) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(device.Cards(), std::vector<std::string>{card(0)});

    device.Open();
    for (std::thread& caller : callers) {
        caller.join();
    }
    std::vector<std::string> expected;
    for (int i = 0; i <= Queued; ++i) {
        expected.push_back(card(i));
    }
    EXPECT_EQ(device.Cards(), expected);
    EXPECT_TRUE(device.OnStrand());
    EXPECT_EQ(member.Waiting(), 0u);
}

// A hand-tag device whose first issue fails with an error.
class FaultyHand : public TBaseHand {
public:
    bool IssueHand(std::string& HandNo) override {
        if (Faults-- > 0) {
            throw std::runtime_error("hand reader unplugged");
        }
        HandNo = "H1";
        return true;
    }
    int Faults = 1;
};

TEST(GuardedDevicesTest, WhatTheDeviceThrowsReachesTheCallerAndTheDeviceServesOn) {
    asio::thread_pool devices{1};
    FaultyHand device;
    TGuardedHand hand(devices.get_executor(), &device);
    std::string handNo;
    try {
        hand.IssueHand(handNo);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "hand reader unplugged");
    }
    EXPECT_TRUE(hand.IssueHand(handNo));
    EXPECT_EQ(handNo, "H1");
    EXPECT_EQ(hand.Waiting(), 0u);
}

} // namespace
