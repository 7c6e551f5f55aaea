#include "platform/datetime/DateTime.h"
#include "support/Files.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

using testsupport::PostgresServer;
using testsupport::RunTool;

namespace {

using Rows = PostgresServer::Rows;

Rows Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    Rows rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(std::move(row));
        }
    } else {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A day number in full, as SQL text.
std::string Num(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

Rows Columns(const std::string& uri) {
    return PostgresServer::Execute(
        uri, "select table_name, column_name, data_type from information_schema.columns "
             "where table_schema = current_schema() order by table_name, ordinal_position");
}

TEST(ClientDbServer, CreatesTheTablesOnceWithTimestampsAndTheDesk) {
    const std::string uri = testsupport::SharedPostgres().CreateDatabase();
    const auto run = RunTool("clientdb", {uri});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rows expected = {
        {"t_cardjournal", "rowid", "bigint"},
        {"t_cardjournal", "operationtime", "timestamp without time zone"},
        {"t_cardjournal", "workstation", "text"},
        {"t_cardjournal", "encoder", "text"},
        {"t_cardjournal", "interface", "text"},
        {"t_cardjournal", "peer", "text"},
        {"t_cardjournal", "operation", "text"},
        {"t_cardjournal", "roomno", "text"},
        {"t_cardjournal", "cardno", "text"},
        {"t_cardjournal", "cardstart", "timestamp without time zone"},
        {"t_cardjournal", "cardend", "timestamp without time zone"},
        {"t_cardjournal", "guestname", "text"},
        {"t_cardjournal", "resultcode", "text"},
        {"t_cardjournal", "reason", "text"},
        {"t_issuecardrecord", "rowid", "bigint"},
        {"t_issuecardrecord", "registerid", "text"},
        {"t_issuecardrecord", "cardno", "text"},
        {"t_issuecardrecord", "roomno", "text"},
        {"t_issuecardrecord", "cardtype", "integer"},
        {"t_issuecardrecord", "lastcheckintime", "timestamp without time zone"},
        {"t_issuecardrecord", "checkintime", "timestamp without time zone"},
        {"t_issuecardrecord", "checkouttime", "timestamp without time zone"},
        {"t_issuecardrecord", "iscopy", "boolean"},
        {"t_issuecardrecord", "guestname", "text"},
        {"t_issuecardrecord", "opratingtime", "timestamp without time zone"},
        {"t_issuecardrecord", "workstation", "text"},
        {"t_room", "rowid", "bigint"},
        {"t_room", "roomno", "text"},
        {"t_room", "lastcheckintime", "timestamp without time zone"},
    };
    EXPECT_EQ(Columns(uri), expected);

    PostgresServer::Execute(uri, "insert into T_Room(RoomNo) values('000101')");
    const auto again = RunTool("clientdb", {uri});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(Columns(uri), expected);
    EXPECT_EQ(PostgresServer::Execute(uri, "select RoomNo from T_Room"), (Rows{{"000101"}}));
}

TEST(ClientDbServer, RefusesTablesWithOtherColumnsAndPasswordsChangingNothing) {
    struct Case {
        const char* name;
        const char* existing; // made before the run
        const char* uriSuffix;
        const char* message;
    };
    const Case cases[] = {
        {"RoomTableOfOthers", "create table T_Room(Room text, Stamp text)", "",
         "T_Room without the column RoomNo"},
        {"RecordsWithoutDesk",
         "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text, CardType integer, "
         "LastCheckInTime timestamp, CheckInTime timestamp, CheckOutTime timestamp, IsCopy boolean, "
         "GuestName "
         "text, OpratingTime timestamp)",
         "", "T_IssueCardRecord without the column Workstation"},
        {"PasswordInTheUri", "create table Other(x int)", "?password=Sup3rSecret", "holds a password"},
    };
    for (const Case& c : cases) {
        const std::string uri = testsupport::SharedPostgres().CreateDatabase();
        PostgresServer::Execute(uri, c.existing);
        const Rows before = Columns(uri);
        const auto run = RunTool("clientdb", {uri + c.uriSuffix});
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find("Sup3rSecret"), std::string::npos) << c.name;
        EXPECT_EQ(Columns(uri), before) << c.name;
    }
}

// Copies a desk's Client.mdb into a store that other desks already use, a
// server database or another file alike.
class ClientDbCopy : public ::testing::TestWithParam<bool> {};

TEST_P(ClientDbCopy, NewestTimeWinsPerRoomAndRecordsAreAddedOnce) {
    const bool server = GetParam();
    testsupport::TempDir dir;
    const std::string desk = dir.File("Client.mdb");
    ASSERT_EQ(RunTool("clientdb", {desk}).exitCode, 0);
    const double t1 = platform::EncodeDateTime(2016, 3, 21, 8, 0, 0, 125);
    const double t2 = platform::EncodeDateTime(2016, 3, 22, 9, 30, 0);
    const double t3 = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0, 7);
    // The desk: 000101 older than the store's, 000102 newer, 000103 new to
    // the store, 000104 with no time at all.
    Sql(desk, "insert into T_Room(RoomNo, LastCheckInTime) values('000101', " + Num(t1) + "), ('000102', " +
                  Num(t3) + "), ('000103', " + Num(t1) + "), ('000104', NULL)");
    const double out = platform::EncodeDateTime(2016, 3, 25, 12, 0, 0);
    for (const auto& [card, guest] :
         std::vector<std::pair<std::string, std::string>>{{"201603232200070102", "O'Brien"}, {"0", "张三"}}) {
        Sql(desk, "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                  "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) values('R1', '" +
                      card + "', '000102', 1, " + Num(t3) + ", " + Num(t3) + ", " + Num(out) + ", 0, '" +
                      (guest == "O'Brien" ? "O''Brien" : guest) + "', " + Num(t3) + ")");
    }

    std::string target;
    if (server) {
        target = testsupport::SharedPostgres().CreateDatabase();
        ASSERT_EQ(RunTool("clientdb", {target}).exitCode, 0);
        PostgresServer::Execute(target,
                                "insert into T_Room(RoomNo, LastCheckInTime) values"
                                "('000101', '2016-03-22 09:30:00'), ('000102', '2016-03-22 09:30:00')");
    } else {
        target = dir.File("Shared.mdb");
        ASSERT_EQ(RunTool("clientdb", {target}).exitCode, 0);
        Sql(target, "insert into T_Room(RoomNo, LastCheckInTime) values('000101', " + Num(t2) +
                        "), ('000102', " + Num(t2) + ")");
    }
    const auto rooms = [&] {
        return server ? PostgresServer::Execute(
                            target, "select RoomNo, LastCheckInTime::text from T_Room order by RoomNo")
                      : [&] {
                            Rows rows =
                                Query(target, "select RoomNo, LastCheckInTime from T_Room order by RoomNo");
                            for (auto& row : rows) {
                                row[1] = platform::FormatDateTimeText(std::stod(row[1]));
                            }
                            return rows;
                        }();
    };
    const auto records = [&] {
        return server
                   ? PostgresServer::Execute(target, "select CardNo, GuestName, IsCopy::int::text, "
                                                     "LastCheckInTime::text, CheckOutTime::text, Workstation "
                                                     "from T_IssueCardRecord order by CardNo")
                   : Query(target, "select CardNo, GuestName, IsCopy from T_IssueCardRecord order by CardNo");
    };

    for (int round = 0; round < 2; ++round) {
        const auto run = RunTool("clientdb", {"copy", "--workstation", "Desk A", desk, target});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (server) {
            EXPECT_EQ(rooms(), (Rows{{"000101", "2016-03-22 09:30:00"},
                                     {"000102", "2016-03-23 22:00:00.007"},
                                     {"000103", "2016-03-21 08:00:00.125"}}))
                << "round " << round;
            EXPECT_EQ(records(),
                      (Rows{{"0", "张三", "0", "2016-03-23 22:00:00.007", "2016-03-25 12:00:00", "Desk A"},
                            {"201603232200070102", "O'Brien", "0", "2016-03-23 22:00:00.007",
                             "2016-03-25 12:00:00", "Desk A"}}))
                << "round " << round;
        } else {
            EXPECT_EQ(rooms(), (Rows{{"000101", "2016-03-22 09:30:00"},
                                     {"000102", "2016-03-23 22:00:00"},
                                     {"000103", "2016-03-21 08:00:00"}}))
                << "round " << round;
            EXPECT_EQ(records(), (Rows{{"0", "张三", "0"}, {"201603232200070102", "O'Brien", "0"}}))
                << "round " << round;
        }
        EXPECT_NE(run.out.find(round == 0 ? "2 added, 0 already there" : "0 added, 2 already there"),
                  std::string::npos)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ClientDbCopy, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Server" : "File"; });

// A store made before the card journal, file or server: upgrade adds the
// journal and nothing else, once; the journal cannot be read before.
class ClientDbUpgrade : public ::testing::TestWithParam<bool> {};

TEST_P(ClientDbUpgrade, AddsTheJournalToAnOlderStoreAndTouchesNothingElse) {
    const bool server = GetParam();
    testsupport::TempDir dir;
    const std::string store =
        server ? testsupport::SharedPostgres().CreateDatabase() : dir.File("Client.mdb");
    ASSERT_EQ(RunTool("clientdb", {store}).exitCode, 0);
    const auto sql = [&](const std::string& statement) {
        if (server) {
            PostgresServer::Execute(store, statement);
        } else {
            Sql(store, statement);
        }
    };
    const auto rows = [&](const std::string& statement) {
        return server ? PostgresServer::Execute(store, statement) : Query(store, statement);
    };
    // As an earlier clientdb left it, with a desk's data.
    sql("drop table T_CardJournal");
    sql("insert into T_Room(RoomNo) values('000101')");
    sql("insert into T_IssueCardRecord(RegisterId, CardNo) values('R1', '201603232200000101')");
    const auto journalTables = [&] {
        return rows(server
                        ? "select count(*) from information_schema.tables where table_name = 't_cardjournal'"
                        : "select count(*) from sqlite_master where name = 'T_CardJournal'");
    };

    const auto before = RunTool("clientdb", {"journal", store});
    EXPECT_EQ(before.exitCode, 2);
    EXPECT_NE(before.err.find("clientdb upgrade"), std::string::npos) << before.err;
    if (!server) {
        // Making the store again says what is missing and changes nothing.
        const auto made = RunTool("clientdb", {store});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        EXPECT_NE(made.out.find("clientdb upgrade " + store), std::string::npos) << made.out;
        EXPECT_EQ(journalTables(), (Rows{{"0"}}));
    }

    const auto first = RunTool("clientdb", {"upgrade", store});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("Added the table T_CardJournal"), std::string::npos) << first.out;
    EXPECT_EQ(journalTables(), (Rows{{"1"}}));
    const auto again = RunTool("clientdb", {"upgrade", store});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;

    EXPECT_EQ(rows("select RoomNo from T_Room"), (Rows{{"000101"}}));
    EXPECT_EQ(rows("select RegisterId, CardNo from T_IssueCardRecord"), (Rows{{"R1", "201603232200000101"}}));
    const auto journal = RunTool("clientdb", {"journal", store});
    EXPECT_EQ(journal.exitCode, 0) << journal.err;
    EXPECT_EQ(journal.out, "OperationTime\tWorkstation\tEncoder\tInterface\tPeer\tOperation\tRoomNo\tCardNo\t"
                           "CardStart\tCardEnd\tGuestName\tResultCode\tReason\n");
}

TEST_P(ClientDbUpgrade, RefusesWhatIsNoStoreChangingNothing) {
    const bool server = GetParam();
    testsupport::TempDir dir;
    std::string target;
    if (server) {
        target = testsupport::SharedPostgres().CreateDatabase();
        PostgresServer::Execute(target, "create table T_IssueCardRecord(RegisterId text)");
    } else {
        target = dir.File("Client.mdb");
        Sql(target, "create table Guests(Name TEXT)");
    }
    const std::string before = server ? "" : testsupport::GetFile(target);
    const auto run = RunTool("clientdb", {"upgrade", target});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
    if (server) {
        EXPECT_EQ(Columns(target), (Rows{{"t_issuecardrecord", "registerid", "text"}}));
    } else {
        EXPECT_EQ(testsupport::GetFile(target), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ClientDbUpgrade, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Server" : "File"; });

// A file written before stored text was kept well-formed may hold a lone
// surrogate's bytes, which a server refuses: the copy stores U+FFFD in its
// place, once.
TEST(ClientDbServer, LoneSurrogateOfAnOldFileCopiesAsTheReplacementCharacter) {
    testsupport::TempDir dir;
    const std::string desk = dir.File("Client.mdb");
    ASSERT_EQ(RunTool("clientdb", {desk}).exitCode, 0);
    const std::string t = Num(platform::EncodeDateTime(2016, 3, 23, 22, 0, 0));
    // "Ann" and the bytes ED A0 80.
    Sql(desk, "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
              "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) values('R1', '0', '000101', 1, " +
                  t + ", " + t + ", " + t + ", 0, cast(x'416E6EEDA080' as text), " + t + ")");
    const std::string target = testsupport::SharedPostgres().CreateDatabase();
    ASSERT_EQ(RunTool("clientdb", {target}).exitCode, 0);
    for (const char* added : {"1 added, 0 already there", "0 added, 1 already there"}) {
        const auto run = RunTool("clientdb", {"copy", desk, target});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(added), std::string::npos) << run.out;
    }
    EXPECT_EQ(PostgresServer::Execute(target, "select GuestName from T_IssueCardRecord"),
              (Rows{{"Ann\xEF\xBF\xBD"}}));
}

} // namespace
