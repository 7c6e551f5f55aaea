// Two door-lock services in one process, each over its own driver, encoder,
// store session and listener, sharing the settings, the log and the data.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/EncoderStatusUnit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "server/InterfaceServerUnit.h"
#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/PostgresServer.h"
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

// How many card reads run inside the encoder library at once, across
// drivers, and the most there ever were.
struct TOverlap {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
};

// The real driver, counting its reads in a shared TOverlap.
class CountingStrevan : public TStrevan {
public:
    using TStrevan::TStrevan;

    bool ReadCard(TOperationNotes& notes, int64_t& CardNo) override {
        const int now = ++overlap->inside;
        int most = overlap->most.load();
        while (now > most && !overlap->most.compare_exchange_weak(most, now)) {
        }
        const bool read = TStrevan::ReadCard(notes, CardNo);
        --overlap->inside;
        return read;
    }

    TOverlap* overlap = nullptr;
};

// One encoder with everything of its own: an emulator, its entry in the
// lock settings, driver, status, service and listener.
template <class TDriver> struct TEncoderDesk {
    TEncoderDesk(TOption& option, const TEncoderIdentity& identity, const asio::any_io_executor& devices,
                 TDoorlockRecordManager* store, const TSysOption* settings, const TLogSink& log,
                 testsupport::EmulatorOptions emulator = {})
        : encoder(emulator), driver(&option, identity.Number, &status) {
        if (identity.Number == 1) {
            option.PortName = encoder.LinkPath();
            option.Sector = 0;
        } else {
            option.Encoders.push_back(
                TEncoderOption{identity.Number, identity.Name, 0, encoder.LinkPath(), 0});
        }
        service = std::make_unique<TDoorlockService>(devices, &driver, store, settings, identity, &status);
        TOperationNotes notes;
        opened = service->OpenPort(notes);
        // Its lines named as start-up names a further encoder's.
        server = std::make_unique<TInterfaceServer>(
            1, THandlerServices{nullptr, service.get()}, settings,
            log.File() ? TLogSink(*log.File(), EncoderLogPrefix(identity)) : log);
        server->Start(0);
    }
    ~TEncoderDesk() {
        server->Stop();
        TOperationNotes notes;
        service->ClosePort(notes);
    }

    uint16_t Port() const { return server->Port(); }

    // The room digits of the card on this desk's encoder.
    std::string RoomOnCard() {
        TOperationNotes notes;
        int64_t cardNo = 0;
        EXPECT_TRUE(service->ReadCard(cardNo, notes));
        return std::to_string(cardNo).substr(12);
    }

    testsupport::Emulator encoder;
    TEncoderStatus status;
    TDriver driver;
    std::unique_ptr<TDoorlockService> service;
    std::unique_ptr<TInterfaceServer> server;
    bool opened = false;
};

const TEncoderIdentity First{1, "1"};
const TEncoderIdentity Kiosk{2, "Kiosk"};

class TwoEncodersTest : public roadtest::RoadFixture {
protected:
    TOption option_{dir_.File("Option.ini")};
    asio::thread_pool encoders_{2};
};

TEST_F(TwoEncodersTest, EachServesOnItsOwnEncoderWhileTheOtherIsBusy) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const auto sibling = store_->Sibling();
    TEncoderDesk<GatedStrevan> first(option_, First, encoders_.get_executor(), store_.get(), &sysOption_,
                                     Log());
    TEncoderDesk<TStrevan> second(option_, Kiosk, encoders_.get_executor(), sibling.get(), &sysOption_,
                                  Log());
    ASSERT_TRUE(first.opened);
    ASSERT_TRUE(second.opened);

    // The first encoder holds a card until the second has served three: if
    // the two waited for each other, these would get no answer.
    IssueRequest held;
    held.RoomCode = "01";
    auto heldAnswer = std::async(std::launch::async,
                                 [&] { return testsupport::Ask(first.Port(), held.Xml()).ResultCode(); });
    ASSERT_TRUE(first.driver.WaitEntered());
    for (const char* room : {"02", "03", "04"}) {
        IssueRequest issue;
        issue.RoomCode = room;
        EXPECT_EQ(testsupport::Ask(second.Port(), issue.Xml(), std::chrono::seconds(20)).ResultCode(), "200")
            << room;
    }
    EXPECT_EQ(first.service->Condition(), TEncoderCondition::Busy);
    first.driver.Open();
    EXPECT_EQ(heldAnswer.get(), "200");

    // Each encoder holds the card issued on it.
    IssueRequest mine;
    mine.RoomCode = "05";
    ASSERT_EQ(testsupport::Ask(first.Port(), mine.Xml()).ResultCode(), "200");
    EXPECT_EQ(first.RoomOnCard(), "015");
    EXPECT_EQ(second.RoomOnCard(), "014");
    // One store for both.
    EXPECT_EQ(roadtest::QueryRows(DbPath(), "select count(*) from T_IssueCardRecord")[0][0], "5");
}

TEST_F(TwoEncodersTest, SlowEncodersWithSixteenClientsEachAreBusyAtOnceAndEachRequestReadsItsOwnCard) {
    testsupport::EmulatorOptions slow;
    slow.DelayMs = 20;
    TOverlap overlap;
    TEncoderDesk<CountingStrevan> first(option_, First, encoders_.get_executor(), nullptr, &sysOption_, Log(),
                                        slow);
    TEncoderDesk<CountingStrevan> second(option_, Kiosk, encoders_.get_executor(), nullptr, &sysOption_,
                                         Log(), slow);
    ASSERT_TRUE(first.opened);
    ASSERT_TRUE(second.opened);
    // A card of its own on each encoder.
    for (const auto& [port, room] : {std::pair{first.Port(), "11"}, std::pair{second.Port(), "22"}}) {
        IssueRequest issue;
        issue.RoomCode = room;
        ASSERT_EQ(testsupport::Ask(port, issue.Xml()).ResultCode(), "200");
    }
    first.driver.overlap = &overlap;
    second.driver.overlap = &overlap;

    constexpr int Clients = 16;
    constexpr int Requests = 4;
    std::mutex mutex;
    std::vector<std::string> wrong;
    std::vector<std::thread> clients;
    for (const uint16_t port : {first.Port(), second.Port()}) {
        const std::string room = port == first.Port() ? "0111" : "0122";
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&, port, room] {
                for (int k = 0; k < Requests; ++k) {
                    const testsupport::PmsAnswer answer = testsupport::Ask(port, roadtest::ReadCardXml);
                    const std::string card = std::to_string(answer.CardNo());
                    if (answer.ResultCode() != "200" || card.size() < 16 || card.substr(12) != room) {
                        std::lock_guard lock(mutex);
                        wrong.push_back(std::to_string(port) + ": " + answer.Text);
                    }
                }
            });
        }
    }
    for (auto& client : clients)
        client.join();
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // Each encoder reads one card at a time; the two read at the same time.
    EXPECT_EQ(overlap.most.load(), 2);
    EXPECT_EQ(first.server->RequestsToday(platform::Now()), 1 + Clients * Requests);
    EXPECT_EQ(second.server->RequestsToday(platform::Now()), 1 + Clients * Requests);
}

// While the first encoder writes a room's card, the second's issue for the
// same room waits for it and, beyond the wait, leaves its card alone; a
// copy then starts with the first's new card.
TEST_F(TwoEncodersTest, ARoomIsHeldAcrossEncoders) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    store_->RoomLockWaitMs = 300;
    const auto sibling = store_->Sibling();
    TEncoderDesk<GatedStrevan> first(option_, First, encoders_.get_executor(), store_.get(), &sysOption_,
                                     Log());
    TEncoderDesk<TStrevan> second(option_, Kiosk, encoders_.get_executor(), sibling.get(), &sysOption_,
                                  Log());
    const std::string blank = second.encoder.CardImage();

    IssueRequest held;
    held.RoomCode = "01";
    auto heldAnswer =
        std::async(std::launch::async, [&] { return testsupport::Ask(first.Port(), held.Xml()); });
    ASSERT_TRUE(first.driver.WaitEntered());
    IssueRequest copy = held;
    copy.IsCopy = "1";
    EXPECT_EQ(testsupport::Ask(second.Port(), copy.Xml()).ResultCode(), "500");
    EXPECT_EQ(second.encoder.CardImage(), blank) << "the card was written while the room was held";
    // Another room is free.
    IssueRequest other;
    other.RoomCode = "02";
    EXPECT_EQ(testsupport::Ask(second.Port(), other.Xml()).ResultCode(), "200");
    first.driver.Open();
    const testsupport::PmsAnswer card = heldAnswer.get();
    ASSERT_EQ(card.ResultCode(), "200");
    const testsupport::PmsAnswer copied = testsupport::Ask(second.Port(), copy.Xml());
    EXPECT_EQ(copied.ResultCode(), "200");
    EXPECT_EQ(copied.CardNo(), card.CardNo());
}

// A copy on the second encoder, an hour and a half after the room's new card
// on the first, starts with that card, on Client.mdb and on a server.
class TwoEncodersOnAStore : public TwoEncodersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoEncodersOnAStore, CopyOnTheSecondCarriesTheStartOfTheFirstsNewCard) {
    if (GetParam()) {
        const std::string uri = testsupport::SharedPostgres().CreateDatabase();
        roadtest::CreateClientDb(uri);
        store_ = std::make_unique<TDoorlockRecordManager>(programDir_, uri, "Desk A");
        store_->Open();
    } else {
        UseStore();
    }
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const auto sibling = store_->Sibling();
    TEncoderDesk<TStrevan> first(option_, First, encoders_.get_executor(), store_.get(), &sysOption_, Log());
    TEncoderDesk<TStrevan> second(option_, Kiosk, encoders_.get_executor(), sibling.get(), &sysOption_,
                                  Log());

    SetNow(platform::EncodeDateTime(2016, 3, 23, 22, 0, 0));
    IssueRequest card;
    card.RoomCode = "07";
    const testsupport::PmsAnswer issued = testsupport::Ask(first.Port(), card.Xml());
    ASSERT_EQ(issued.ResultCode(), "200");
    EXPECT_EQ(std::to_string(issued.CardNo()).substr(0, 12), "201603232200");

    SetNow(platform::EncodeDateTime(2016, 3, 23, 23, 30, 0));
    IssueRequest copy = card;
    copy.RegisterId = "R2";
    copy.IsCopy = "1";
    const testsupport::PmsAnswer copied = testsupport::Ask(second.Port(), copy.Xml());
    ASSERT_EQ(copied.ResultCode(), "200");
    EXPECT_EQ(copied.CardNo(), issued.CardNo());
    EXPECT_EQ(second.RoomOnCard(), "017");
    EXPECT_EQ(std::to_string(copied.CardNo()).substr(0, 12), "201603232200");
    // And a new card on the second moves the room's start for the first.
    IssueRequest again = card;
    again.RegisterId = "R3";
    const testsupport::PmsAnswer renewed = testsupport::Ask(second.Port(), again.Xml());
    ASSERT_EQ(renewed.ResultCode(), "200");
    SetNow(platform::EncodeDateTime(2016, 3, 24, 1, 0, 0));
    IssueRequest copyOnFirst = copy;
    copyOnFirst.RegisterId = "R4";
    EXPECT_EQ(testsupport::Ask(first.Port(), copyOnFirst.Xml()).CardNo(), renewed.CardNo());
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoEncodersOnAStore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "File"; });

} // namespace
