#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"
#include "support/PmsClient.h"
#include "support/RoadTestSupport.h"

namespace {

// An encoder that keeps the first card on it until the test lets go, and
// notes the room of every card in the order the cards reach it. It logs a
// line of its own as the real driver does.
class GateDoorlock : public TBaseDoorlock {
public:
    bool IssueCard(TOperationNotes& notes, std::string, std::string, std::string, std::string RoomCode,
                   std::string, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                   platform::TDateTime, bool, int64_t& CardNo) override {
        std::unique_lock lock(mutex_);
        rooms_.push_back(RoomCode);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        notes.Log("driver wrote room " + RoomCode);
        CardNo = 1;
        return true;
    }

    bool WaitForFirstCard() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !rooms_.empty(); });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> Rooms() {
        std::lock_guard lock(mutex_);
        return rooms_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> rooms_;
};

bool WaitForQueue(const TDoorlockService& service, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service.Waiting() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ArrivalOrderTest : public roadtest::RoadFixture {};

TEST_F(ArrivalOrderTest, RequestsReachTheEncoderInTheOrderTheyQueued) {
    GateDoorlock encoder;
    Doorlock = &encoder;
    TDoorlockService& service = Service();
    TInterfaceServer server(1, THandlerServices{nullptr, &service}, &sysOption_, Log());
    server.Start(0);

    // As many as the listener's threads hold beside the first; more would
    // wait for a thread, not yet for the encoder.
    constexpr int Queued = 7;
    std::vector<testsupport::PmsClient> clients;
    const auto room = [](int i) { return std::string(i < 10 ? "0" : "") + std::to_string(i); };
    const auto send = [&](int i) {
        roadtest::IssueRequest request;
        request.RoomCode = room(i);
        clients.emplace_back(server.Port());
        ASSERT_TRUE(clients.back().SendRequest(request.Xml()));
    };
    // The first request holds the encoder; the others queue one by one.
    send(0);
    ASSERT_TRUE(encoder.WaitForFirstCard());
    for (int i = 1; i <= Queued; ++i) {
        send(i);
        ASSERT_TRUE(WaitForQueue(service, static_cast<std::size_t>(i))) << i;
    }
    // Nothing the encoder does is logged while it works.
    for (const auto& line : LogLines()) {
        EXPECT_EQ(line.find("driver wrote"), std::string::npos) << line;
    }

    encoder.Open();
    for (auto& client : clients) {
        EXPECT_EQ(client.ReadAnswer().ResultCode(), "200");
    }
    std::vector<std::string> expected;
    for (int i = 0; i <= Queued; ++i) {
        expected.push_back(room(i));
    }
    EXPECT_EQ(encoder.Rooms(), expected);
    server.Stop();

    // Each request's lines keep their order: the driver's line before the
    // handler's result line for the same room.
    const auto lines = LogLines();
    for (int i = 0; i <= Queued; ++i) {
        const auto driver = std::find(lines.begin(), lines.end(), "driver wrote room " + room(i));
        const auto result = std::find(lines.begin(), lines.end(), "房间(" + room(i) + ")发卡成功");
        ASSERT_NE(driver, lines.end()) << room(i);
        ASSERT_NE(result, lines.end()) << room(i);
        EXPECT_LT(driver, result) << room(i);
    }
}

} // namespace
