// Two door-lock services in one process, each over its own driver, encoder
// and listener, sharing the settings, the log and the store.

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "server/InterfaceServerUnit.h"
#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::IssueRequest;

// The real driver, holding its first card until the test lets go.
class GatedStrevan : public TStrevan {
public:
    using TStrevan::TStrevan;

    bool IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                   std::string FloorCode, std::string RoomCode, std::string GuestName,
                   platform::TDateTime StartDate, platform::TDateTime StartTime, platform::TDateTime EndDate,
                   platform::TDateTime EndTime, bool IsCopy, int64_t& CardNo) override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        return TStrevan::IssueCard(notes, RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, StartDate,
                                   StartTime, EndDate, EndTime, IsCopy, CardNo);
    }

    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// One encoder with everything of its own: lock settings, driver, service and
// listener.
template <class TDriver> struct TEncoderDesk {
    TEncoderDesk(const std::string& iniPath, const asio::any_io_executor& devices,
                 TDoorlockRecordManager* store, const TSysOption* settings, TLogSink log)
        : option(iniPath), driver(&option) {
        option.PortName = encoder.LinkPath();
        option.Sector = 0;
        service = std::make_unique<TDoorlockService>(devices, &driver, store, settings);
        TOperationNotes notes;
        opened = service->OpenPort(notes);
        server =
            std::make_unique<TInterfaceServer>(1, THandlerServices{nullptr, service.get()}, settings, log);
        server->Start(0);
    }
    ~TEncoderDesk() {
        server->Stop();
        TOperationNotes notes;
        service->ClosePort(notes);
    }

    testsupport::Emulator encoder;
    TOption option;
    TDriver driver;
    std::unique_ptr<TDoorlockService> service;
    std::unique_ptr<TInterfaceServer> server;
    bool opened = false;
};

class TwoEncodersTest : public roadtest::RoadFixture {};

TEST_F(TwoEncodersTest, EachServesOnItsOwnEncoderWhileTheOtherIsBusy) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    asio::thread_pool devices(2);
    TEncoderDesk<GatedStrevan> first(dir_.File("first.ini"), devices.get_executor(), store_.get(),
                                     &sysOption_, Log());
    TEncoderDesk<TStrevan> second(dir_.File("second.ini"), devices.get_executor(), store_.get(), &sysOption_,
                                  Log());
    ASSERT_TRUE(first.opened);
    ASSERT_TRUE(second.opened);

    // The first encoder holds a card until the second has served three: if
    // the two waited for each other, these would get no answer.
    IssueRequest held;
    held.RoomCode = "01";
    auto heldAnswer = std::async(
        std::launch::async, [&] { return testsupport::Ask(first.server->Port(), held.Xml()).ResultCode(); });
    ASSERT_TRUE(first.driver.WaitEntered());
    for (const char* room : {"02", "03", "04"}) {
        IssueRequest issue;
        issue.RoomCode = room;
        EXPECT_EQ(testsupport::Ask(second.server->Port(), issue.Xml(), std::chrono::seconds(20)).ResultCode(),
                  "200")
            << room;
    }
    first.driver.Open();
    EXPECT_EQ(heldAnswer.get(), "200");

    // Each encoder holds the card issued on it.
    IssueRequest mine;
    mine.RoomCode = "05";
    ASSERT_EQ(testsupport::Ask(first.server->Port(), mine.Xml()).ResultCode(), "200");
    const auto roomOnCard = [](auto& desk) {
        TOperationNotes notes;
        int64_t cardNo = 0;
        EXPECT_TRUE(desk.service->ReadCard(cardNo, notes));
        return std::to_string(cardNo).substr(12);
    };
    EXPECT_EQ(roomOnCard(first), "015");
    EXPECT_EQ(roomOnCard(second), "014");
    // One store for both.
    EXPECT_EQ(roadtest::QueryRows(DbPath(), "select count(*) from T_IssueCardRecord")[0][0], "5");
}

} // namespace
