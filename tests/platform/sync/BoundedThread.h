#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

// A thread the test waits for with a safety bound, so that a fault which
// leaves it asleep or spinning fails the test instead of hanging the suite.
// Such a thread is left running detached: whatever it uses must be held by
// the body itself (by shared pointer), not borrowed from the test.
class TBoundedThread {
public:
    static constexpr std::chrono::seconds SafetyBound{20};

    explicit TBoundedThread(std::function<void()> body)
        : done_(std::make_shared<std::atomic<bool>>(false)), thread_([done = done_, body = std::move(body)] {
              body();
              done->store(true);
          }) {}

    ~TBoundedThread() {
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

    TBoundedThread(const TBoundedThread&) = delete;
    TBoundedThread& operator=(const TBoundedThread&) = delete;

    // True when the body returned within the safety bound.
    bool Join() {
        const auto deadline = std::chrono::steady_clock::now() + SafetyBound;
        while (!done_->load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                thread_.detach();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
        return true;
    }

private:
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};
