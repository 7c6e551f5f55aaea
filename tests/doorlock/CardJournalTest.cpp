// The card journal on both back ends: every operation through the XML
// interface leaves exactly one row that says who asked and what became of
// it; a store that cannot take the row fails an issue and an erase as the
// outage rules say; old rows go at start.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "doorlock/CardJournalUnit.h"
#include "doorlock/CardJournalWriterUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/DbSession.h"
#include "support/PostgresServer.h"
#include "support/RecordingDoorlock.h"
#include "support/RoadTestSupport.h"

namespace {

using platform::TDateTime;
using roadtest::IssueRequest;
using Lines = std::vector<std::string>;

enum class TBackend { File, Server };

const std::string Peer = "192.0.2.7:40001";
const TDateTime CheckIn = platform::EncodeDateTime(2016, 3, 23, 14, 0, 0);
const TDateTime CheckOut = platform::EncodeDateTime(2016, 3, 25, 12, 0, 0);

std::string IssueXml(bool copy) {
    IssueRequest request;
    request.IsCopy = copy ? "1" : "0";
    return request.Xml();
}

bool HasLine(const Lines& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct TOutageCase {
    friend void PrintTo(const TOutageCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;
    std::string answer;
    bool deviceTouched;
    const char* logged; // the service's own line on what it answered
};

class JournalOnBothBackends : public roadtest::RoadFixture, public ::testing::WithParamInterface<TBackend> {
protected:
    bool OnServer() const { return GetParam() == TBackend::Server; }

    void SetUp() override {
        RoadFixture::SetUp();
        if (OnServer()) {
            uri_ = testsupport::SharedPostgres().CreateDatabase();
            roadtest::CreateClientDb(uri_);
        } else {
            roadtest::CreateClientDb(DbPath());
        }
        store_ = NewStore();
        store_->Open();
        journal_ = NewJournal(*store_, 365);
        store_->StartJournal(*journal_);
        DoorlockRecordManager = store_.get();
        NewDevice();
    }

    // A fresh driver for the next request.
    testsupport::RecordingDoorlock& NewDevice() {
        device_ = std::make_unique<testsupport::RecordingDoorlock>();
        Doorlock = device_.get();
        return *device_;
    }

    std::unique_ptr<TDoorlockRecordManager> NewStore() const {
        return std::make_unique<TDoorlockRecordManager>(programDir_, OnServer() ? uri_ : "", "Desk A");
    }

    // The journal's writer as start-up makes it for store, logging where the
    // test reads.
    std::unique_ptr<TCardJournalWriter> NewJournal(const TDoorlockRecordManager& store, int days) {
        return std::make_unique<TCardJournalWriter>(store.ConnectionString,
                                                    TDoorlockRecordManager::DefaultTimeoutMs, days, Log());
    }

    // The journal as another program reads it, newest first.
    std::vector<TCardJournalEntry> Journal() {
        store_->FlushJournal();
        platform::TDbSession session(store_->ConnectionString, 5000);
        return session.Run([&](soci::session& sql) { return SelectCardJournal(sql, session.Kind(), {}); });
    }

    void Execute(const std::string& sql) {
        platform::TDbSession session(store_->ConnectionString, 5000);
        session.Run([&](soci::session& s) { s << sql; });
    }

    std::string Count(const std::string& table) {
        const auto rows = OnServer()
                              ? testsupport::PostgresServer::Execute(uri_, "select count(*) from " + table)
                              : roadtest::QueryRows(DbPath(), "select count(*) from " + table);
        return rows.at(0).at(0);
    }

    // One request as the listener runs it for Peer: the answer, none when
    // the request ended in an error.
    std::optional<std::string> Handle(const std::string& request) {
        roadtest::FakeConnection connection;
        TDoorlockMessageHandler handler(nullptr, &Service(), Peer);
        try {
            roadtest::AnswerRequest(connection, handler, request, listener_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (connection.writes.empty()) {
            return std::nullopt;
        }
        return connection.writes[0];
    }

    // Each case on a fresh driver that arrange prepares: its answer, whether
    // the card was touched, the service's line on it, and the store's own
    // reason (holding reason, when given) in the log.
    void RunOutage(const std::vector<TOutageCase>& cases,
                   const std::function<void(testsupport::RecordingDoorlock&)>& arrange, const char* reason) {
        for (const TOutageCase& c : cases) {
            SCOPED_TRACE(c.name);
            ClearLog();
            arrange(NewDevice());
            EXPECT_EQ(Handle(c.request), c.answer);
            store_->FlushJournal();
            EXPECT_EQ(device_->calls.size(), c.deviceTouched ? 1u : 0u);
            const Lines lines = LogLines();
            EXPECT_TRUE(HasLine(lines, c.logged)) << ::testing::PrintToString(lines);
            if (reason != nullptr) {
                bool found = false;
                for (std::string line : lines) {
                    std::transform(line.begin(), line.end(), line.begin(),
                                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                    found = found || line.find(reason) != std::string::npos;
                }
                EXPECT_TRUE(found) << "the store's own reason: " << ::testing::PrintToString(lines);
            }
        }
    }

    std::string uri_;
    std::unique_ptr<testsupport::RecordingDoorlock> device_;
    std::unique_ptr<TCardJournalWriter> journal_;
};

// What a row must hold besides the desk, encoder, interface, peer and time.
struct TRowCase {
    friend void PrintTo(const TRowCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;
    std::function<void(testsupport::RecordingDoorlock&)> arrange;
    std::optional<std::string> answer; // none: the request ends in an error
    const char* operation;
    const char* room;
    const char* cardNo;
    bool cardTimes; // the card's start and end are the stay's
    const char* guest;
    const char* result;
    const char* reason;
};

const char* const DeviceText = "卡片不在发卡器上";
constexpr int64_t WrittenCard = 201603232200000101;

std::vector<TRowCase> RowCases() {
    const auto fails = [](testsupport::RecordingDoorlock& d) {
        d.AnswerAll(false);
        d.deviceError = DeviceText;
    };
    const auto refuses = [](testsupport::RecordingDoorlock& d) {
        d.issueError = "'0x' is not a valid integer value";
    };
    const auto nothing = [](testsupport::RecordingDoorlock&) {};
    const std::string card = std::to_string(WrittenCard);
    return {
        {"NewCard", IssueXml(false), nothing, roadtest::Answer("200", "发卡成功", WrittenCard), "New",
         "000101", "201603232200000101", true, "张三", "200", ""},
        {"CopyCard", IssueXml(true), nothing, roadtest::Answer("200", "发卡成功", WrittenCard), "Copy",
         "000101", "201603232200000101", true, "张三", "200", ""},
        {"NewCardTheEncoderRefused", IssueXml(false), fails, roadtest::Answer("500", "发卡失败", 0), "New",
         "000101", "0", true, "张三", "500", DeviceText},
        {"NewCardEndedByTheDriversError", IssueXml(false), refuses, std::nullopt, "New", "000101", "0", true,
         "张三", "500", "'0x' is not a valid integer value"},
        {"Read", roadtest::ReadCardXml, nothing, roadtest::Answer("200", "读卡成功", WrittenCard), "Read", "",
         "201603232200000101", false, "", "200", ""},
        {"FailedRead", roadtest::ReadCardXml, fails, roadtest::Answer("500", "读卡失败", 0), "Read", "", "0",
         false, "", "500", DeviceText},
        {"Erase", roadtest::EraseCardXml, nothing, roadtest::Answer("200", "注销卡成功 ", 0), "Erase", "",
         "0", false, "", "200", ""},
        {"FailedErase", roadtest::EraseCardXml, fails, roadtest::Answer("500", "注销卡失败 ", 0), "Erase", "",
         "0", false, "", "500", DeviceText},
    };
}

TEST_P(JournalOnBothBackends, EveryOperationThroughTheXmlInterfaceLeavesOneRow) {
    for (const TRowCase& c : RowCases()) {
        SCOPED_TRACE(c.name);
        c.arrange(NewDevice());
        const std::size_t before = Journal().size();
        EXPECT_EQ(Handle(c.request), c.answer);
        const std::vector<TCardJournalEntry> rows = Journal();
        ASSERT_EQ(rows.size(), before + 1);
        const TCardJournalEntry& row = rows.front();
        EXPECT_EQ(row.OperationTime, platform::Now());
        EXPECT_EQ(row.Workstation, "Desk A");
        EXPECT_EQ(row.Encoder, "1");
        EXPECT_EQ(row.Interface, "XML");
        EXPECT_EQ(row.Peer, Peer);
        EXPECT_EQ(row.Operation, c.operation);
        EXPECT_EQ(row.RoomNo, c.room);
        EXPECT_EQ(row.CardNo, c.cardNo);
        EXPECT_EQ(row.CardStart, c.cardTimes ? CheckIn : 0);
        EXPECT_EQ(row.CardEnd, c.cardTimes ? CheckOut : 0);
        EXPECT_EQ(row.GuestName, c.guest);
        EXPECT_EQ(row.ResultCode, c.result);
        EXPECT_EQ(row.Reason, c.reason);
    }
    // The journal keeps to its own table.
    EXPECT_EQ(Count("T_Room"), "0");
    EXPECT_EQ(Count("T_IssueCardRecord"), "0");
}

// The journal's row stands with the issue record and the room's start: all
// in one transaction, or nothing.
TEST_P(JournalOnBothBackends, IssueRowCommitsWithTheRoomAndTheRecord) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    EXPECT_EQ(Handle(IssueXml(false)), roadtest::Answer("200", "发卡成功", WrittenCard));
    EXPECT_EQ(Count("T_Room"), "1");
    EXPECT_EQ(Count("T_IssueCardRecord"), "1");
    const auto rows = Journal();
    ASSERT_EQ(rows.size(), 1u);
    // A new card with the native store starts now.
    EXPECT_EQ(rows[0].CardStart, platform::Now());
    EXPECT_EQ(rows[0].ResultCode, "200");
}

const char* const IssueRefused = "the card record store did not answer as an issue needs; no card written.";
const char* const EraseRefused =
    "The card record store did not answer as an erase needs; the card was not erased.";
const char* const ReadRowLost = "The card journal did not take the row of a Read; it is lost.";

// A store without its journal table (not upgraded) is found out before the
// card is touched: the issue and the erase are refused as in any store
// outage; a read is answered as ever and its lost row logged.
TEST_P(JournalOnBothBackends, StoreWithoutItsJournalLeavesTheCardUntouched) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    Execute("drop table T_CardJournal");
    RunOutage(
        {{"NewCard", IssueXml(false), roadtest::Answer("500", "发卡失败", 0), false, IssueRefused},
         {"Erase", roadtest::EraseCardXml, roadtest::Answer("500", "注销卡失败 ", 0), false, EraseRefused},
         {"Read", roadtest::ReadCardXml, roadtest::Answer("200", "读卡成功", WrittenCard), true,
          ReadRowLost}},
        [](testsupport::RecordingDoorlock&) {}, "journal");
    EXPECT_EQ(Count("T_Room"), "0");
    EXPECT_EQ(Count("T_IssueCardRecord"), "0");
}

// A store that stops taking the row while the encoder works: the written
// card is answered as failed with its number, as a commit that fails after
// the write is; an erase likewise, the card erased.
TEST_P(JournalOnBothBackends, StoreThatLosesTheJournalDuringTheWriteFailsTheAnswerAfterTheDevice) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const auto dropDuringTheWrite = [this](testsupport::RecordingDoorlock& d) {
        d.duringIssue = d.duringErase = [this] { Execute("drop table if exists T_CardJournal"); };
    };
    RunOutage({{"NewCard", IssueXml(false), roadtest::Answer("500", "发卡失败", WrittenCard), true,
                "card 201603232200000101 was written but the card record store did not take it; answered as "
                "failed."}},
              dropDuringTheWrite, "journal");
    Execute("create table T_CardJournal(x integer)");
    RunOutage({{"Erase", roadtest::EraseCardXml, roadtest::Answer("500", "注销卡失败 ", 0), true,
                "The card was erased but the card record store did not take its journal row; answered as "
                "failed."}},
              dropDuringTheWrite, "journal");
    // Nothing of the failed issue's transaction stayed.
    EXPECT_EQ(Count("T_Room"), "0");
    EXPECT_EQ(Count("T_IssueCardRecord"), "0");
}

// A store out of reach before the card is touched: neither the issue nor
// the erase reaches the encoder, and both are answered as failed.
TEST_P(JournalOnBothBackends, StoreOutOfReachLeavesTheCardUntouched) {
    if (OnServer()) {
        // The database takes no connection and ours is ended.
        const std::string name = uri_.substr(uri_.rfind('/') + 1);
        testsupport::PostgresServer::Execute(testsupport::SharedPostgres().Uri(),
                                             "alter database " + name + " allow_connections false");
        testsupport::PostgresServer::Execute(
            testsupport::SharedPostgres().Uri(),
            "select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + name + "'");
    } else {
        std::filesystem::remove(DbPath());
    }
    RunOutage(
        {{"NewCard", IssueXml(false), roadtest::Answer("500", "发卡失败", 0), false, IssueRefused},
         {"Erase", roadtest::EraseCardXml, roadtest::Answer("500", "注销卡失败 ", 0), false, EraseRefused},
         {"Read", roadtest::ReadCardXml, roadtest::Answer("200", "读卡成功", WrittenCard), true,
          ReadRowLost}},
        [](testsupport::RecordingDoorlock&) {}, nullptr);
}

TEST_P(JournalOnBothBackends, StartRemovesTheRowsOlderThanTheDaysKept) {
    const TDateTime now = platform::Now();
    {
        platform::TDbSession session(store_->ConnectionString, 5000);
        for (const double age : {400.0, 31.0, 29.0, 1.0}) {
            TCardJournalEntry entry;
            entry.OperationTime = now - age;
            entry.Operation = "Read";
            entry.Reason = std::to_string(static_cast<int>(age));
            session.Run([&](soci::session& sql) { InsertCardJournalEntry(sql, session.Kind(), entry); });
        }
    }
    TDoorlockRecordManager restarted(programDir_, OnServer() ? uri_ : "", "Desk A");
    const std::unique_ptr<TCardJournalWriter> journal = NewJournal(restarted, 30);
    restarted.StartJournal(*journal);
    Lines kept;
    for (const TCardJournalEntry& row : Journal()) {
        kept.push_back(row.Reason);
    }
    EXPECT_EQ(kept, (Lines{"1", "29"}));
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
}

INSTANTIATE_TEST_SUITE_P(Backends, JournalOnBothBackends, ::testing::Values(TBackend::File, TBackend::Server),
                         [](const auto& info) { return info.param == TBackend::File ? "File" : "Server"; });

class JournalWriterTest : public roadtest::RoadFixture {};

// Rows queued while a write waits for a store that does not take it are
// lost with it at once: a hanging store costs one wait, not one a row.
TEST_F(JournalWriterTest, RowsQueuedDuringAFailedWriteAreLostWithoutWaitingAgain) {
    roadtest::CreateClientDb(DbPath());
    TDoorlockRecordManager store(programDir_, "", "Desk A", 1000);
    TCardJournalWriter journal(store.ConnectionString, 1000, 365, Log());
    store.StartJournal(journal);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 3; ++i) {
        TCardJournalEntry entry;
        entry.OperationTime = platform::Now();
        entry.Operation = "Read";
        store.AddJournalEntryLater(entry);
    }
    store.FlushJournal();
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    const Lines lines = LogLines();
    EXPECT_EQ(lines,
              (Lines{"database is locked", "The card journal did not take the row of a Read; it is lost.",
                     "The card record store failed a moment ago.",
                     "The card journal did not take the row of a Read; it is lost.",
                     "The card record store failed a moment ago.",
                     "The card journal did not take the row of a Read; it is lost."}));
    // The next row is tried again, and taken.
    ClearLog();
    TCardJournalEntry entry;
    entry.Operation = "Read";
    store.AddJournalEntryLater(entry);
    store.FlushJournal();
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(store.ReadJournal({}).size(), 1u);
}

// Reads' rows need no flush: each lands a moment after it was queued, many
// in one transaction; those still waiting when the writer ends are written
// before it goes.
TEST_F(JournalWriterTest, QueuedRowsLandWithoutAFlushAndBeforeTheWriterEnds) {
    roadtest::CreateClientDb(DbPath());
    TDoorlockRecordManager store(programDir_, "", "Desk A", 1000);
    const auto rows = [&] { return store.ReadJournal({}).size(); };
    const auto read = [] {
        TCardJournalEntry entry;
        entry.OperationTime = platform::Now();
        entry.Operation = "Read";
        return entry;
    };
    {
        TCardJournalWriter journal(store.ConnectionString, 1000, 365, Log());
        store.StartJournal(journal);
        for (int i = 0; i < 50; ++i) {
            store.AddJournalEntryLater(read());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rows() < 50u && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(rows(), 50u);
        for (int i = 0; i < 3; ++i) {
            store.AddJournalEntryLater(read());
        }
    }
    EXPECT_EQ(rows(), 53u);
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
}

} // namespace
