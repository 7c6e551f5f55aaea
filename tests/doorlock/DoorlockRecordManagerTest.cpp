#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::QueryRows;
using roadtest::Row;

class DoorlockRecordManagerTest : public roadtest::RoadFixture {};

TEST_F(DoorlockRecordManagerTest, DatabaseFileAndConnectionStringFollowTheProgramDirectory) {
    for (const std::string& dir : {programDir_, dir_.Str()}) {
        TDoorlockRecordManager store(dir);
        EXPECT_EQ(store.DatabaseFile, dir_.Str() + "/Client.mdb");
        EXPECT_EQ(store.ConnectionString,
                  "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir_.Str() +
                      "/Client.mdb ;Persist Security Info=False;Jet OLEDB:Database Password=");
    }
}

TEST_F(DoorlockRecordManagerTest, UpdateAddsTheRoomOnceThenChangesIt) {
    UseStore();
    const platform::TDateTime first = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    const platform::TDateTime second = platform::EncodeDateTime(2016, 3, 24, 9, 15, 27, 123);

    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", first));
    EXPECT_EQ(Noted(), std::vector<std::string>{"新建房间000101"});
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), first);

    notes_ = {};
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", second));
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), second);
    EXPECT_TRUE(Noted().empty());
    EXPECT_EQ(QueryRows(DbPath(), "select RoomNo from T_Room"), std::vector<Row>{{"000101"}});
}

TEST_F(DoorlockRecordManagerTest, RoomNumbersAreDataNotStatementText) {
    UseStore();
    const platform::TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    const std::vector<std::string> rooms{"01'02", "' or '1'='1", "", "房间 1"};
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_TRUE(store_->AddRoom(notes_, rooms[i], t + static_cast<double>(i))) << rooms[i];
    }
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(store_->GetLastCheckInTime(notes_, rooms[i]), t + static_cast<double>(i)) << rooms[i];
    }
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_EQ(Noted(), (std::vector<std::string>{"新建房间01'02", "新建房间' or '1'='1", "新建房间",
                                                 "新建房间房间 1"}));
}

TEST_F(DoorlockRecordManagerTest, EmptyStoredTimeReadsAsNone) {
    UseStore();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "insert into T_Room(RoomNo, LastCheckInTime) values('000101', NULL);"
                           "insert into T_Room(RoomNo, LastCheckInTime) values('000102', '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000102"), 0);
}

TEST_F(DoorlockRecordManagerTest, IssueRecordHoldsItsColumnsAndLogsNothing) {
    UseStore();
    const platform::TDateTime start = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    const platform::TDateTime checkOut = platform::EncodeDateTime(2016, 3, 25, 13, 0, 0);
    const platform::TDateTime now = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0);
    EXPECT_TRUE(store_->AddIssueCardRecord(notes_, "R1", "0", "000101", 1, start, start, checkOut, false,
                                           "张三", now));
    EXPECT_TRUE(store_->AddIssueCardRecord(notes_, "", "201603232200000101", "000102", 1, start, start,
                                           checkOut, true, "O'Brien", now));
    EXPECT_TRUE(Noted().empty());

    const auto rows = QueryRows(DbPath(), "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                          "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                          "from T_IssueCardRecord order by RowId");
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> expected[] = {
        {"R1", "0", "000101", "1", "0", "张三"},
        {"", "201603232200000101", "000102", "1", "1", "O'Brien"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[2], row[3], row[7], row[8]}), expected[i]);
        EXPECT_EQ(roadtest::StampOf(row[4]), "2016-03-23 13:30:00");
        EXPECT_EQ(roadtest::StampOf(row[5]), "2016-03-23 13:30:00");
        EXPECT_EQ(roadtest::StampOf(row[6]), "2016-03-25 13:00:00");
        EXPECT_EQ(roadtest::StampOf(row[9]), "2016-03-23 22:00:00");
    }
}

TEST_F(DoorlockRecordManagerTest, MissingDatabaseFailsEveryOperationWithALoggedError) {
    UseStore(/*createDatabase=*/false);
    TDoorlockRecordManager& store = *store_;
    EXPECT_THROW(store.Open(), platform::EDatabaseError);

    const platform::TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    EXPECT_EQ(store.GetLastCheckInTime(notes_, "000101"), 0);
    EXPECT_FALSE(store.AddRoom(notes_, "000101", t));
    EXPECT_FALSE(store.UpdateLastCheckInTime(notes_, "000101", t));
    EXPECT_FALSE(store.AddIssueCardRecord(notes_, "R1", "0", "000101", 1, t, t, t, false, "G", t));

    const auto lines = Noted();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("Client.mdb"), std::string::npos) << line;
        EXPECT_EQ(line.find("新建房间"), std::string::npos) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(DbPath())) << "the store must never create the file";
}

TEST_F(DoorlockRecordManagerTest, OpensOnFirstUseWhenTheFileAppearsLater) {
    UseStore(/*createDatabase=*/false);
    roadtest::CreateClientDb(DbPath());
    const platform::TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", t));
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), t);
}

TEST_F(DoorlockRecordManagerTest, MissingTableFailsOnlyThatOperation) {
    UseStore();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "drop table T_IssueCardRecord", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const platform::TDateTime t = platform::EncodeDateTime(2016, 3, 23, 13, 30, 0);
    EXPECT_FALSE(store_->AddIssueCardRecord(notes_, "R1", "0", "000101", 1, t, t, t, false, "G", t));
    ASSERT_EQ(Noted().size(), 1u);
    EXPECT_NE(Noted()[0].find("T_IssueCardRecord"), std::string::npos) << Noted()[0];
    // The statement object is usable again after the failure.
    EXPECT_TRUE(store_->UpdateLastCheckInTime(notes_, "000101", t));
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), t);
}

TEST_F(DoorlockRecordManagerTest, OperationsFromManyThreadsDoNotOverlap) {
    UseStore();
    constexpr int Threads = 8;
    constexpr int Rounds = 8;
    std::vector<std::thread> threads;
    for (int n = 0; n < Threads; ++n) {
        threads.emplace_back([this, n] {
            const std::string room = "R" + std::to_string(n);
            TOperationNotes notes;
            for (int i = 1; i <= Rounds; ++i) {
                const platform::TDateTime t = 42000.0 + n + i / 1000.0;
                if (!store_->UpdateLastCheckInTime(notes, room, t) ||
                    store_->GetLastCheckInTime(notes, room) != t ||
                    !store_->AddIssueCardRecord(notes, "", "1", room, 1, t, t, t, false, "", t)) {
                    ADD_FAILURE() << room << " round " << i;
                    return;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(QueryRows(DbPath(), "select count(*) from T_Room")[0][0], std::to_string(Threads));
    EXPECT_EQ(QueryRows(DbPath(), "select count(*) from T_IssueCardRecord")[0][0],
              std::to_string(Threads * Rounds));
}

} // namespace
