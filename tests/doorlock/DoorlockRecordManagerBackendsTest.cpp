// The card record store's rules on both back ends: Client.mdb beside the
// program and a PostgreSQL server shared by several desks.

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/DbDateTime.h"
#include "platform/db/DbSession.h"
#include "support/PostgresServer.h"
#include "support/RecordingDoorlock.h"
#include "support/RoadTestSupport.h"

namespace {

using platform::TDateTime;
using Rows = std::vector<std::vector<std::string>>;

enum class TBackend { File, Server };

std::string Lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class StoreOnBothBackends : public roadtest::RoadFixture, public ::testing::WithParamInterface<TBackend> {
protected:
    bool OnServer() const { return GetParam() == TBackend::Server; }

    // A store of its own, as the program makes it at start; the tables made
    // by the operators' tool.
    std::unique_ptr<TDoorlockRecordManager> NewStore(const std::string& workstation = "Desk A") {
        if (OnServer()) {
            return std::make_unique<TDoorlockRecordManager>(programDir_, uri_, workstation);
        }
        return std::make_unique<TDoorlockRecordManager>(programDir_);
    }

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
        DoorlockRecordManager = store_.get();
    }

    // Rows of a statement as text, read through a connection of the test's
    // own (the server's NULL as "<null>").
    Rows Query(const std::string& sql) {
        return OnServer() ? testsupport::PostgresServer::Execute(uri_, sql)
                          : roadtest::QueryRows(DbPath(), sql);
    }

    void Execute(const std::string& sql) {
        platform::TDbSession session(store_->ConnectionString, 5000);
        session.Run([&](soci::session& s) { s << sql; });
    }

    std::string uri_;
};

TEST_P(StoreOnBothBackends, UpdateAddsTheRoomOnceThenChangesItToTheMillisecond) {
    const TDateTime first = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    const TDateTime second = platform::EncodeDateTime(2016, 3, 24, 9, 15, 27, 123);
    const TDateTime third = platform::EncodeDateTime(2016, 12, 31, 23, 59, 59, 999);

    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", first));
    EXPECT_EQ(Noted(), std::vector<std::string>{"新建房间000101"});
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), first);

    notes_ = {};
    for (const TDateTime t : {second, third}) {
        EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", t));
        EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), t);
    }
    EXPECT_TRUE(Noted().empty());
    EXPECT_EQ(Query("select RoomNo from T_Room"), Rows{{"000101"}});
    // What another desk's program reads: a new store on the same data.
    EXPECT_EQ(NewStore("Desk B")->GetLastCheckInTime(notes_, "000101"), third);
}

TEST_P(StoreOnBothBackends, RoomNumbersAreDataNotStatementText) {
    const TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    const std::vector<std::string> rooms{"01'02", "' or '1'='1", "", "房间 :RoomNo",
                                         "x'); drop table T_Room; --"};
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_TRUE(store_->AddRoom(notes_, rooms[i], t + static_cast<double>(i))) << rooms[i];
    }
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(store_->GetLastCheckInTime(notes_, rooms[i]), t + static_cast<double>(i)) << rooms[i];
    }
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_EQ(Query("select count(*) as N from T_Room"), Rows{{"5"}});
}

TEST_P(StoreOnBothBackends, EmptyStoredTimeReadsAsNone) {
    Execute("insert into T_Room(RoomNo, LastCheckInTime) values('000101', NULL)");
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_TRUE(Noted().empty());
}

TEST_P(StoreOnBothBackends, IssueRecordHoldsItsColumnsAndLogsNothing) {
    const TDateTime start = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0, 250);
    const TDateTime checkOut = platform::EncodeDateTime(2016, 3, 25, 13, 0, 0);
    const TDateTime now = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0, 1);
    EXPECT_TRUE(store_->AddIssueCardRecord(notes_, "R1", "0", "000101", 1, start, start, checkOut, false,
                                           "张三", now));
    EXPECT_TRUE(store_->AddIssueCardRecord(notes_, "", "201603232200000101", "000102", 1, start, start,
                                           checkOut, true, "O'Brien", now));
    EXPECT_TRUE(Noted().empty());

    // Read back through a session of the test's own, each value in its type.
    platform::TDbSession session(store_->ConnectionString, 5000);
    const auto kind = session.Kind();
    struct TRow {
        std::string registerId, cardNo, roomNo, isCopy, guest, workstation;
        int cardType = 0;
    };
    std::vector<TRow> rows;
    std::vector<std::vector<TDateTime>> times;
    session.Run([&](soci::session& sql) {
        TRow row;
        platform::TDbDateTime last(kind), checkIn(kind), checkOut(kind), operating(kind);
        soci::statement st(sql);
        st.exchange(soci::into(row.registerId));
        st.exchange(soci::into(row.cardNo));
        st.exchange(soci::into(row.roomNo));
        st.exchange(soci::into(row.cardType));
        last.Into(st);
        checkIn.Into(st);
        checkOut.Into(st);
        st.exchange(soci::into(row.isCopy));
        st.exchange(soci::into(row.guest));
        operating.Into(st);
        st.exchange(soci::into(row.workstation));
        platform::PrepareOnce(
            st, std::string("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                            "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, ") +
                    (OnServer() ? "Workstation" : "'Desk A'") + " from T_IssueCardRecord order by RowId");
        st.execute();
        while (st.fetch()) {
            rows.push_back(row);
            times.push_back({last.Value(), checkIn.Value(), checkOut.Value(), operating.Value()});
        }
    });
    const struct {
        const char* registerId;
        const char* cardNo;
        const char* roomNo;
        bool isCopy;
        const char* guest;
    } expected[] = {{"R1", "0", "000101", false, "张三"},
                    {"", "201603232200000101", "000102", true, "O'Brien"}};
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(rows[i].registerId, e.registerId);
        EXPECT_EQ(rows[i].cardNo, e.cardNo);
        EXPECT_EQ(rows[i].roomNo, e.roomNo);
        EXPECT_EQ(rows[i].cardType, 1);
        EXPECT_EQ(times[i], (std::vector<TDateTime>{start, start, checkOut, now}));
        // A file keeps the flag as a number, a server as a Boolean.
        EXPECT_EQ(rows[i].isCopy, OnServer() ? (e.isCopy ? "t" : "f") : (e.isCopy ? "1" : "0"));
        EXPECT_EQ(rows[i].guest, e.guest);
        EXPECT_EQ(rows[i].workstation, "Desk A");
    }
}

// A character reference per surrogate half reaches the store as two
// three-byte sequences, or one alone; what is stored is UTF-8.
TEST_P(StoreOnBothBackends, SurrogatesInAGuestNameAreStoredAsUtf8) {
    testsupport::RecordingDoorlock driver;
    Doorlock = &driver;
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    TIssueOrder order;
    order.BuildingCode = "00";
    order.FloorCode = "01";
    order.RoomCode = "01";
    order.CheckIn = platform::EncodeDateTime(2016, 3, 23, 14, 0, 0);
    order.CheckOut = platform::EncodeDateTime(2016, 3, 25, 12, 0, 0);
    for (const char* name : {"Ann\xED\xA0\x80", "\xED\xA0\xBD\xED\xB8\x80 Lee"}) {
        order.GuestName = name;
        TOperationNotes notes;
        EXPECT_TRUE(Service().IssueGuestCard(order, RequestIssuePolicy, notes).Issued)
            << ::testing::PrintToString(notes.LogLines);
    }
    EXPECT_EQ(Query("select GuestName from T_IssueCardRecord order by RowId"),
              (Rows{{"Ann\xEF\xBF\xBD"}, {"\xF0\x9F\x98\x80 Lee"}}));
}

TEST_P(StoreOnBothBackends, MissingTableFailsOnlyThatOperation) {
    Execute("drop table T_IssueCardRecord");
    const TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    EXPECT_FALSE(store_->AddIssueCardRecord(notes_, "R1", "0", "000101", 1, t, t, t, false, "G", t));
    ASSERT_EQ(Noted().size(), 1u);
    EXPECT_NE(Lowered(Noted()[0]).find("t_issuecardrecord"), std::string::npos) << Noted()[0];
    // The statement object is usable again after the failure.
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", t));
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), t);
}

TEST_P(StoreOnBothBackends, UnreachableStoreFailsEveryOperationWithALoggedError) {
    // No file beside the program; a server port where nothing listens.
    TDoorlockRecordManager store(dir_.File("elsewhere"),
                                 OnServer() ? "postgresql://postgres@127.0.0.1:1/x" : "", "Desk A");
    EXPECT_THROW(store.Open(), platform::EDatabaseError);
    const TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    EXPECT_EQ(store.GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_FALSE(store.AddRoom(notes_, "000101", t));
    EXPECT_FALSE(store.UpdateLastCheckInTime(notes_, "000101", t));
    EXPECT_FALSE(store.AddIssueCardRecord(notes_, "R1", "0", "000101", 1, t, t, t, false, "G", t));
    const auto lines = Noted();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("新建房间"), std::string::npos) << line;
    }
}

TEST_P(StoreOnBothBackends, ConnectionStringsThatAreNoStoreAreRefusedNotReplacedByTheFile) {
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"postgresql://desk:Sup3rSecret@127.0.0.1:1/x", "holds a password"},
        {"host=db1 dbname=strevan", "neither empty nor a postgresql:// URI"},
    };
    for (const auto& c : cases) {
        notes_ = {};
        TDoorlockRecordManager store(programDir_, c.text, "");
        EXPECT_THROW(store.Open(), platform::EDatabaseError) << c.text;
        // Client.mdb lies beside the program (file back end), yet is not used.
        EXPECT_EQ(store.GetLastCheckInTime(notes_, "000101"), 0);
        EXPECT_FALSE(store.AddRoom(notes_, "000101", 42000.0));
        const auto lines = Noted();
        ASSERT_EQ(lines.size(), 2u) << c.text;
        for (const auto& line : lines) {
            EXPECT_NE(line.find(c.logged), std::string::npos) << line;
            EXPECT_EQ(line.find("Sup3rSecret"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
}

TEST_P(StoreOnBothBackends, RoomLockHoldsOffOtherDesksOnlyOnAServer) {
    auto other = NewStore("Desk B");
    other->RoomLockWaitMs = 200;
    {
        const TRoomLock mine = store_->LockRoom("000101", notes_);
        EXPECT_FALSE(mine.TimedOut());
        {
            const TRoomLock theirs = other->LockRoom("000101", notes_);
            // One desk's file needs no lock; a shared server's room waits.
            EXPECT_EQ(theirs.TimedOut(), OnServer());
        }
        EXPECT_FALSE(other->LockRoom("000102", notes_).TimedOut());
        // The holder writes its room as ever.
        EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", 42000.5));
    }
    // The store says nothing of a lock it did not get: its caller does.
    EXPECT_EQ(Noted(), std::vector<std::string>{"新建房间000101"});
    // Released with the object.
    EXPECT_FALSE(other->LockRoom("000101", notes_).TimedOut());
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 42000.5);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreOnBothBackends, ::testing::Values(TBackend::File, TBackend::Server),
                         [](const auto& info) { return info.param == TBackend::File ? "File" : "Server"; });

class StoreOnServer : public roadtest::RoadFixture {};

TEST_F(StoreOnServer, RoomLockLostWithTheSessionWritesNothingForTheRoom) {
    const std::string uri = testsupport::SharedPostgres().CreateDatabase();
    roadtest::CreateClientDb(uri);
    TDoorlockRecordManager store(programDir_, uri, "Desk A");
    TDoorlockRecordManager other(programDir_, uri, "Desk B");
    other.RoomLockWaitMs = 200;
    store.Open();
    {
        const TRoomLock lock = store.LockRoom("000101", notes_);
        ASSERT_FALSE(lock.TimedOut());
        // The server ends the session that holds the lock (a restart, a
        // network cut): another desk may take the room meanwhile.
        testsupport::PostgresServer::Execute(
            uri,
            "select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() and "
            "pid <> pg_backend_pid() and application_name = 'strevan'");
        const TRoomLock theirs = other.LockRoom("000101", notes_);
        EXPECT_FALSE(theirs.TimedOut());
        EXPECT_TRUE(other.UpdateLastCheckInTime(notes_, "000101", 42001.0));
        notes_ = {};
        EXPECT_FALSE(store.UpdateLastCheckInTime(notes_, "000101", 42000.0));
        EXPECT_FALSE(store.UpdateLastCheckInTime(notes_, "000101", 42000.0));
        ASSERT_EQ(Noted().size(), 2u);
        EXPECT_NE(Noted()[1].find("lost with the database connection"), std::string::npos) << Noted()[1];
        // Reading and the issue record need no lock.
        EXPECT_EQ(store.GetLastCheckInTime(notes_, "000101"), 42001.0);
        EXPECT_TRUE(store.AddIssueCardRecord(notes_, "", "1", "000101", 1, 1, 1, 1, false, "", 1));
    }
    EXPECT_TRUE(store.UpdateLastCheckInTime(notes_, "000101", 42002.0));
    EXPECT_EQ(other.GetLastCheckInTime(notes_, "000101"), 42002.0);
}

TEST_F(StoreOnServer, AnIssueRecordNamesTheDeskItsOrderNamesElseTheStoresOwn) {
    const std::string uri = testsupport::SharedPostgres().CreateDatabase();
    roadtest::CreateClientDb(uri);
    TDoorlockRecordManager store(programDir_, uri, "Desk A");
    store.Open();
    testsupport::RecordingDoorlock driver;
    DoorlockRecordManager = &store;
    Doorlock = &driver;
    sysOption_.SaveDoorlockRecord = true;
    TIssueOrder order;
    order.BuildingCode = "00";
    order.FloorCode = "01";
    order.RoomCode = "01";
    order.CheckIn = platform::EncodeDateTime(2016, 3, 23, 14, 0, 0);
    order.CheckOut = platform::EncodeDateTime(2016, 3, 25, 12, 0, 0);
    for (const char* workstation : {"FO3", ""}) {
        order.Workstation = workstation;
        TOperationNotes notes;
        EXPECT_TRUE(Service().IssueGuestCard(order, RequestIssuePolicy, notes).Issued) << workstation;
    }
    EXPECT_EQ(
        testsupport::PostgresServer::Execute(uri, "select Workstation from T_IssueCardRecord order by RowId"),
        (Rows{{"FO3"}, {"Desk A"}}));
}

// A driver that looks, while it writes the card, whether another desk could
// take the room.
class ProbingDoorlock : public testsupport::RecordingDoorlock {
public:
    bool IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                   std::string FloorCode, std::string RoomCode, std::string GuestName, TDateTime StartDate,
                   TDateTime StartTime, TDateTime EndDate, TDateTime EndTime, bool IsCopy,
                   int64_t& CardNo) override {
        if (otherDesk != nullptr) {
            sameRoomTaken = !otherDesk->LockRoom(BuildingCode + FloorCode + RoomCode, notes).TimedOut();
            otherRoomTaken = !otherDesk->LockRoom("999999", notes).TimedOut();
        }
        return RecordingDoorlock::IssueCard(notes, RegisterId, BuildingCode, FloorCode, RoomCode, GuestName,
                                            StartDate, StartTime, EndDate, EndTime, IsCopy, CardNo);
    }

    TDoorlockRecordManager* otherDesk = nullptr;
    bool sameRoomTaken = true;
    bool otherRoomTaken = false;
};

TEST_F(StoreOnServer, IssueHoldsTheRoomAcrossDesksFromLookUpToUpdateAndGivesUpCleanly) {
    const std::string uri = testsupport::SharedPostgres().CreateDatabase();
    roadtest::CreateClientDb(uri);
    TDoorlockRecordManager store(programDir_, uri, "Desk A");
    TDoorlockRecordManager other(programDir_, uri, "Desk B");
    store.RoomLockWaitMs = 200;
    other.RoomLockWaitMs = 200;
    ProbingDoorlock driver;
    DoorlockRecordManager = &store;
    Doorlock = &driver;
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    TIssueOrder order;
    order.BuildingCode = "00";
    order.FloorCode = "01";
    order.RoomCode = "01";
    order.CheckIn = platform::EncodeDateTime(2016, 3, 23, 14, 0, 0);
    order.CheckOut = platform::EncodeDateTime(2016, 3, 25, 12, 0, 0);
    const auto count = [&](const char* table) {
        return testsupport::PostgresServer::Execute(uri, std::string("select count(*) from ") + table)[0][0];
    };

    for (const bool copy : {false, true}) {
        order.IsCopy = copy;
        notes_ = {};
        const TRoomLock held = other.LockRoom("000101", notes_);
        ASSERT_FALSE(held.TimedOut());
        TOperationNotes notes;
        const TIssueOutcome outcome = Service().IssueGuestCard(order, RequestIssuePolicy, notes);
        EXPECT_FALSE(outcome.Issued);
        EXPECT_EQ(outcome.CardNo, 0);
        EXPECT_TRUE(driver.issues.empty()) << "the card was written";
        EXPECT_EQ(count("T_Room"), "0");
        EXPECT_EQ(count("T_IssueCardRecord"), "0");
        EXPECT_EQ(notes.LogLines,
                  std::vector<std::string>{"Room 000101 is being issued at another desk; gave up after "
                                           "waiting 200 ms; no card written."});
        // Reading a card needs no store lock.
        int64_t cardNo = 0;
        EXPECT_TRUE(Service().ReadCard(cardNo, notes));
    }

    driver.otherDesk = &other;
    order.IsCopy = false;
    TOperationNotes notes;
    const TIssueOutcome outcome = Service().IssueGuestCard(order, RequestIssuePolicy, notes);
    EXPECT_TRUE(outcome.Issued);
    EXPECT_EQ(outcome.CardNo, driver.cardNo);
    ASSERT_EQ(driver.issues.size(), 1u);
    EXPECT_FALSE(driver.sameRoomTaken) << "another desk took the room while the card was written";
    EXPECT_TRUE(driver.otherRoomTaken);
    EXPECT_EQ(other.GetLastCheckInTime(notes_, "000101"), driver.issues[0].StartDate);
    EXPECT_EQ(testsupport::PostgresServer::Execute(
                  uri, "select RoomNo, CardNo, Workstation from T_IssueCardRecord"),
              (Rows{{"000101", std::to_string(driver.cardNo), "Desk A"}}));
    // Released once the issue is done.
    EXPECT_FALSE(other.LockRoom("000101", notes_).TimedOut());
}

} // namespace
