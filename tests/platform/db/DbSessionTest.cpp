#include "platform/db/DbSession.h"
#include "platform/db/DbDateTime.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

using platform::EDatabaseError;
using platform::TDbDateTime;
using platform::TDbSession;

namespace {

constexpr int TimeoutMs = 5000;

std::string ConnectionStringFor(const std::string& file) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// A database file made the way the operator's tool makes it, a session on
// it, and a second, independent handle to look at what the session wrote.
class DbSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir.File("Client.mdb");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE T_Room(RowId INTEGER PRIMARY KEY, RoomNo TEXT, LastCheckInTime REAL);"
                         "CREATE TABLE T_Flags(RowId INTEGER PRIMARY KEY, Name TEXT, Number INTEGER, "
                         "Flag INTEGER);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        session = std::make_unique<TDbSession>(ConnectionStringFor(file), TimeoutMs);
    }

    // Runs SQL on the independent handle; the first column of the first row.
    std::string Peek(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        std::string result = "<no row>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            result = text ? reinterpret_cast<const char*>(text) : "<null>";
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return result;
    }

    // The store's own statements, run once each; rows affected.
    long long AddRoom(const std::string& room, double time) {
        return session->Run([&](soci::session& sql) {
            TDbDateTime value(session->Kind(), time);
            soci::statement st(sql);
            st.exchange(soci::use(room, "RoomNo"));
            value.Use(st, "LastCheckInTime");
            platform::PrepareOnce(
                st, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
            st.execute(true);
            return st.get_affected_rows();
        });
    }

    double LastCheckInTime(const std::string& room) {
        return session->Run([&](soci::session& sql) {
            TDbDateTime value(session->Kind());
            soci::statement st(sql);
            value.Into(st);
            st.exchange(soci::use(room, "RoomNo"));
            platform::PrepareOnce(st, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
            st.execute(true);
            return value.Value();
        });
    }

    testsupport::TempDir dir;
    std::string file;
    std::unique_ptr<TDbSession> session;
};

} // namespace

TEST_F(DbSessionTest, MissingFileIsNamedAndNeverCreated) {
    for (const std::string& path :
         {dir.File("sub/Client.mdb"), dir.File("Other.mdb"), dir.File("a b?c#d%e.mdb")}) {
        try {
            TDbSession other(ConnectionStringFor(path), TimeoutMs);
            ADD_FAILURE() << "opened " << path;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(DbSessionTest, ConnectionStringIsReadForItsDataSource) {
    // A name SQLite would read as part of a URI is still the file's name.
    const std::string odd = dir.File("a b?c#d%e.mdb");
    std::filesystem::copy_file(file, odd);
    struct Case {
        std::string text;
        bool opens;
    } cases[] = {
        {ConnectionStringFor(file), true},
        {"Provider=Microsoft.Jet.OLEDB.4.0;data source=   " + file + "   ;Persist Security Info=False", true},
        {"DATA SOURCE=" + file, true},
        {" Data Source =\"" + file + "\";", true},
        {ConnectionStringFor(odd), true},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False", false},
        {"Data Source=", false},
        {"Data Sources=" + file, false},
    };
    for (const auto& c : cases) {
        if (c.opens) {
            EXPECT_NO_THROW(TDbSession(c.text, TimeoutMs)) << c.text;
        } else {
            EXPECT_THROW(TDbSession(c.text, TimeoutMs), EDatabaseError) << c.text;
        }
    }
    EXPECT_EQ(TDbSession(ConnectionStringFor(odd), TimeoutMs).Kind(), TDbSession::TKind::File);
}

TEST_F(DbSessionTest, OpensInWriteAheadModeAndRefusesFilesThatAreNotDatabases) {
    EXPECT_EQ(Peek("PRAGMA journal_mode"), "wal");

    const std::string text = dir.File("notes.mdb");
    std::ofstream(text) << "This is not a database, and it is long enough to have a header of sorts.\n";
    try {
        TDbSession other(ConnectionStringFor(text), TimeoutMs);
        ADD_FAILURE() << "opened a text file";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

TEST_F(DbSessionTest, AFileThatCannotBeWrittenCountsAsNotOpened) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes a read-only file all the same";
    }
    session.reset();
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    try {
        TDbSession other(ConnectionStringFor(file), TimeoutMs);
        ADD_FAILURE() << "opened a file that cannot be written";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be written"), std::string::npos) << e.what();
    }
}

TEST_F(DbSessionTest, AFileRemovedOrReplacedUnderTheSessionMakesItUnusable) {
    ASSERT_EQ(AddRoom("000101", 1), 1);
    EXPECT_TRUE(session->Usable());
    EXPECT_NO_THROW(session->CheckUsable());
    const std::string moved = dir.File("Moved.mdb");
    std::filesystem::rename(file, moved);
    EXPECT_FALSE(session->Usable());
    EXPECT_THROW(session->CheckUsable(), EDatabaseError);
    // Another file in its place is another database.
    std::filesystem::copy_file(moved, file);
    EXPECT_FALSE(session->Usable());
    EXPECT_TRUE(TDbSession(ConnectionStringFor(file), TimeoutMs).Usable());
}

TEST_F(DbSessionTest, DateTimesReadBackExactly) {
    const double values[] = {
        42452.916666666664,         // 2016-03-23 22:00
        42452.0 + 1.0 / 3.0,        // a third of a day
        42452.0 + 13.5 / 24 + 1e-9, // not a round number of anything
        -700000.125,                // far before the epoch
        2958465.999988426,          // 9999-12-31 23:59:59
        0.5,
    };
    int i = 0;
    for (const double value : values) {
        const std::string room = "room" + std::to_string(i++);
        AddRoom(room, value);
        EXPECT_EQ(LastCheckInTime(room), value) << room;
    }
    EXPECT_EQ(Peek("select typeof(LastCheckInTime) from T_Room limit 1"), "real");
}

TEST_F(DbSessionTest, NoRowAndEmptyValuesReadAsZero) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "insert into T_Room(RoomNo, LastCheckInTime) values('null', NULL), ('empty', ''), "
                 "('blank', '  '), ('int', 42452), ('text', '42452.5')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    struct Case {
        const char* room;
        double expected;
    } cases[] = {{"none", 0}, {"null", 0}, {"empty", 0}, {"blank", 0}, {"int", 42452}, {"text", 42452.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(LastCheckInTime(c.room), c.expected) << c.room;
    }
}

TEST_F(DbSessionTest, RowsAffectedAreCounted) {
    AddRoom("000101", 1);
    AddRoom("000101", 2);
    AddRoom("000102", 3);
    struct Case {
        const char* room;
        long long expected;
    } cases[] = {{"000101", 2}, {"000102", 1}, {"999999", 0}};
    for (const auto& c : cases) {
        const std::string room = c.room;
        const long long affected = session->Run([&](soci::session& sql) {
            TDbDateTime time(session->Kind(), 7);
            soci::statement st(sql);
            time.Use(st, "LastCheckInTime");
            st.exchange(soci::use(room, "RoomNo"));
            platform::PrepareOnce(st,
                                  "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
            st.execute(true);
            return st.get_affected_rows();
        });
        EXPECT_EQ(affected, c.expected) << c.room;
    }
}

TEST_F(DbSessionTest, ParametersAreBoundAsValuesNeverAsSql) {
    const std::string rooms[] = {
        "O'Brien", "x'); drop table T_Room; --", "' or '1'='1", ":RoomNo", "中文房间", "",
    };
    for (const auto& room : rooms) {
        AddRoom(room, 42452.5);
    }
    for (const auto& room : rooms) {
        EXPECT_EQ(LastCheckInTime(room), 42452.5) << room;
    }
    EXPECT_EQ(Peek("select count(*) from T_Room"), std::to_string(std::size(rooms)));
    EXPECT_EQ(LastCheckInTime("other"), 0);
}

TEST_F(DbSessionTest, MistakesInStatementsAreErrorsWithTheBackEndsMessage) {
    struct Case {
        const char* name;
        const char* sql;
        bool setRoom;
        const char* message;
    } cases[] = {
        {"missing table", "select LastCheckInTime from T_Nothing where RoomNo=:RoomNo", true,
         "no such table: T_Nothing"},
        {"value without parameter", "select LastCheckInTime from T_Room", true, "RoomNo"},
        {"syntax", "selec 1", false, "near \"selec\": syntax error"},
    };
    AddRoom("000101", 5);
    for (const auto& c : cases) {
        const std::string room = "000101";
        try {
            session->Run([&](soci::session& sql) {
                double value = 0;
                soci::statement st(sql);
                st.exchange(soci::into(value));
                if (c.setRoom) {
                    st.exchange(soci::use(room, "RoomNo"));
                }
                platform::PrepareOnce(st, c.sql);
                st.execute(true);
            });
            ADD_FAILURE() << c.name;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("sqlite3_"), std::string::npos) << e.what();
        }
    }
    // The session goes on.
    EXPECT_EQ(LastCheckInTime("000101"), 5);
    EXPECT_EQ(Peek("select count(*) from T_Room"), "1");
}

TEST_F(DbSessionTest, AnotherProgramsLockIsWaitedForAtMostTheTimeOut) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    TDbSession waiting(ConnectionStringFor(file), 100);
    try {
        waiting.Run([](soci::session& sql) { sql << "begin immediate"; });
        ADD_FAILURE() << "the lock was had";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}
