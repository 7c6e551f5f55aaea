#pragma once

// Door-lock requests flowing from several PMS clients at once, each request
// on a connection of its own, every answer kept with its timing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"

namespace faults {

enum class TOperation { Issue, Read, Erase };

struct TExchange {
    TOperation Operation;
    Clock::time_point Sent;
    TAnswer Answer;
};

class TRequestFlow {
public:
    // clients threads, each sending issue, read and erase requests in turn
    // (issues for a room of its own) until Stop.
    TRequestFlow(uint16_t port, int clients) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c] { Run(port, c); });
    }
    ~TRequestFlow() { Stop(); }
    TRequestFlow(const TRequestFlow&) = delete;
    TRequestFlow& operator=(const TRequestFlow&) = delete;

    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

    std::vector<TExchange> Exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }

    // Waits until count answers with code came for requests sent at or
    // after since; false after the limit.
    bool WaitForAnswers(const std::string& code, std::size_t count, Clock::time_point since,
                        std::chrono::milliseconds limit = 30s) const {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            std::size_t seen = 0;
            for (const auto& e : Exchanges())
                if (e.Sent >= since && e.Answer.ResultCode() == code)
                    ++seen;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    void Run(uint16_t port, int client) {
        const std::string room = std::to_string(10 + client);
        for (int i = 0; !stop_; ++i) {
            TExchange e{static_cast<TOperation>(i % 3), Clock::now(), {}};
            const std::string request = e.Operation == TOperation::Issue  ? IssueRequest(room, i % 2 == 1)
                                        : e.Operation == TOperation::Read ? ReadRequest
                                                                          : EraseRequest;
            e.Answer = Ask(port, request);
            std::lock_guard lock(mutex_);
            exchanges_.push_back(std::move(e));
        }
    }

    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<TExchange> exchanges_;
    std::vector<std::thread> threads_;
};

} // namespace faults
