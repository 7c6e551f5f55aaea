#include "support/Files.h"
#include "support/Process.h"

#include "platform/db/DbDateTime.h"
#include "platform/db/DbSession.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

using testsupport::GetFile;
using testsupport::RunTool;

namespace {

void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

std::string Scalar(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string result = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        result = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

std::string ConnectionStringFor(const std::string& file) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

} // namespace

TEST(ClientDb, CreatesTheTablesTheStoreStatementsUse) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Client.mdb");
    const auto run = RunTool("clientdb", {path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Nothing but the database itself is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_EQ(Scalar(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(testsupport::FileMode(path), 0600u) << "guest names are the owner's alone";

    // The statements of the card record store run as they stand.
    {
        platform::TDbSession session(ConnectionStringFor(path), 5000);
        const auto run = [&](const std::string& text, const auto& bind) {
            return session.Run([&](soci::session& sql) {
                soci::statement statement(sql);
                bind(statement);
                platform::PrepareOnce(statement, text);
                statement.execute(true);
                return statement.get_affected_rows();
            });
        };
        const std::string room = "000101";
        platform::TDbDateTime first(session.Kind(), 42452.916666666664);
        EXPECT_EQ(run("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)",
                      [&](soci::statement& st) {
                          st.exchange(soci::use(room, "RoomNo"));
                          first.Use(st, "LastCheckInTime");
                      }),
                  1);
        platform::TDbDateTime second(session.Kind(), 42453.5);
        EXPECT_EQ(run("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo",
                      [&](soci::statement& st) {
                          second.Use(st, "LastCheckInTime");
                          st.exchange(soci::use(room, "RoomNo"));
                      }),
                  1);
        platform::TDbDateTime read(session.Kind());
        run("select LastCheckInTime from T_Room where RoomNo=:RoomNo", [&](soci::statement& st) {
            read.Into(st);
            st.exchange(soci::use(room, "RoomNo"));
        });
        EXPECT_EQ(read.Value(), 42453.5);
        const std::string registerId = "R1", cardNo = "201603232200000101", guest = "张三";
        const int cardType = 1, isCopy = 1;
        platform::TDbDateTime last(session.Kind(), 1.5), checkIn(session.Kind(), 2.5),
            checkOut(session.Kind(), 3.5), operating(session.Kind(), 4.5);
        EXPECT_EQ(run("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                      "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n Values(:RegisterId, "
                      ":CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
                      ":GuestName, :OpratingTime)",
                      [&](soci::statement& st) {
                          st.exchange(soci::use(registerId, "RegisterId"));
                          st.exchange(soci::use(cardNo, "CardNo"));
                          st.exchange(soci::use(room, "RoomNo"));
                          st.exchange(soci::use(cardType, "CardType"));
                          last.Use(st, "LastCheckInTime");
                          checkIn.Use(st, "CheckInTime");
                          checkOut.Use(st, "CheckOutTime");
                          st.exchange(soci::use(isCopy, "IsCopy"));
                          st.exchange(soci::use(guest, "GuestName"));
                          operating.Use(st, "OpratingTime");
                      }),
                  1);
    }
    // The card number stays text, digits and all.
    EXPECT_EQ(Scalar(path, "select typeof(CardNo) || ':' || CardNo || ':' || IsCopy from T_IssueCardRecord"),
              "text:201603232200000101:1");
}

TEST(ClientDb, LeavesItsOwnDatabaseAsItIs) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Client.mdb");
    ASSERT_EQ(RunTool("clientdb", {path}).exitCode, 0);
    Sql(path, "insert into T_Room(RoomNo, LastCheckInTime) values('000101', 42452.5)");
    const std::string before = GetFile(path);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    const auto again = RunTool("clientdb", {path});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(GetFile(path), before);
    EXPECT_EQ(testsupport::FileMode(path), 0640u) << "an existing file keeps its mode";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_EQ(Scalar(path, "select RoomNo || '=' || LastCheckInTime from T_Room"), "000101=42452.5");
}

// The mode rules of Strevan's own files: the owner's alone, and in a
// directory a group shares (set-group-ID) the group's too, whatever the
// umask says of the group; also for the file a copy makes.
TEST(ClientDb, NewFilesAreTheOwnersOrASharingGroups) {
    testsupport::TempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    const mode_t saved = ::umask(022);
    const auto created = RunTool("clientdb", {shared + "/Client.mdb"});
    const auto copied = RunTool("clientdb", {"copy", shared + "/Client.mdb", shared + "/Copy.mdb"});
    const auto plain = RunTool("clientdb", {dir.File("Client.mdb")});
    ::umask(saved);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(testsupport::FileMode(shared + "/Client.mdb"), 0660u);
    EXPECT_EQ(testsupport::FileMode(shared + "/Copy.mdb"), 0660u);
    EXPECT_EQ(testsupport::FileMode(dir.File("Client.mdb")), 0600u);
}

// A link in the database's place, to a card record database or to nothing,
// is refused like any other file that is not one; nothing is written
// through it.
TEST(ClientDb, LinkInTheDatabasesPlaceIsRefused) {
    testsupport::TempDir elsewhere;
    const std::string database = elsewhere.File("Other.mdb");
    ASSERT_EQ(RunTool("clientdb", {database}).exitCode, 0);
    const std::string before = GetFile(database);
    const std::string nowhere = elsewhere.File("nowhere.mdb");
    for (const std::string& target : {database, nowhere}) {
        SCOPED_TRACE(target);
        testsupport::TempDir dir;
        const std::string path = dir.File("Client.mdb");
        std::filesystem::create_symlink(target, path);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{path}, std::vector<std::string>{"copy", database, path}}) {
            const auto run = RunTool("clientdb", args);
            EXPECT_NE(run.exitCode, 0);
            EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(GetFile(database), before);
        EXPECT_FALSE(std::filesystem::exists(nowhere));
    }
}

TEST(ClientDb, RefusesEveryOtherExistingFileAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"text file", [](const std::string& p) { std::ofstream(p) << "guest list\n"; }},
        {"empty file", [](const std::string& p) { std::ofstream{p}; }},
        {"other database", [](const std::string& p) { Sql(p, "create table Guests(Name TEXT)"); }},
        {"only one of the tables",
         [](const std::string& p) { Sql(p, "create table T_Room(RoomNo TEXT, LastCheckInTime REAL)"); }},
        {"tables lacking a column",
         [](const std::string& p) {
             Sql(p, "create table T_Room(RoomNo TEXT, LastCheckInTime REAL);"
                    "create table T_IssueCardRecord(RegisterId TEXT, CardNo TEXT)");
         }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.File("Client.mdb");
        c.make(path);
        const bool isFile = std::filesystem::is_regular_file(path);
        const std::string before = isFile ? GetFile(path) : "";

        const auto run = RunTool("clientdb", {path});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
        if (isFile) {
            EXPECT_EQ(GetFile(path), before);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
}

TEST(ClientDb, ReportsUsageAndUnwritablePlaces) {
    testsupport::TempDir dir;
    const auto none = RunTool("clientdb", {});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.err.find("Usage: clientdb PATH"), std::string::npos);

    const std::string nowhere = dir.File("missing/Client.mdb");
    const auto run = RunTool("clientdb", {nowhere});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(nowhere), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}
