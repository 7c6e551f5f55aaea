#include "platform/db/Database.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using platform::EDatabaseError;
using platform::TDbConnection;
using platform::TDbQuery;

namespace {

std::string ConnectionStringFor(const std::string& file) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// A database file made the way the operator's tool makes it, and a second,
// independent handle to look at what the code under test wrote.
class DatabaseTest : public ::testing::Test {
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
        connection.SetConnectionString(ConnectionStringFor(file));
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

    void AddRoom(const std::string& room, double time) {
        TDbQuery q(connection);
        q.SetSql("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
        q.SetString("RoomNo", room);
        q.SetDateTime("LastCheckInTime", time);
        ASSERT_EQ(q.ExecSQL(), 1);
    }

    double LastCheckInTime(const std::string& room) {
        TDbQuery q(connection);
        q.SetSql("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        q.SetString("RoomNo", room);
        q.Open();
        const double value = q.FieldAsDateTime("LastCheckInTime");
        q.Close();
        return value;
    }

    testsupport::TempDir dir;
    std::string file;
    TDbConnection connection;
};

} // namespace

TEST_F(DatabaseTest, MissingFileIsNamedAndNeverCreated) {
    const std::string missing = dir.File("sub/Client.mdb");
    const std::string missingHere = dir.File("Other.mdb");
    for (const std::string& path : {missing, missingHere}) {
        TDbConnection c;
        c.SetConnectionString(ConnectionStringFor(path));
        try {
            c.Open();
            ADD_FAILURE() << "opened " << path;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_FALSE(c.Connected());
        // A statement opens the connection first and fails the same way.
        TDbQuery q(c);
        q.SetSql("create table T(x)");
        EXPECT_THROW(q.ExecSQL(), EDatabaseError);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(DatabaseTest, ConnectionStringIsKeptAndReadForItsDataSource) {
    struct Case {
        std::string text;
        bool opens;
    } cases[] = {
        {ConnectionStringFor(file), true},
        {"Provider=Microsoft.Jet.OLEDB.4.0;data source=   " + file + "   ;Persist Security Info=False", true},
        {"DATA SOURCE=" + file, true},
        {" Data Source =\"" + file + "\";", true},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False", false},
        {"Data Source=", false},
        {"Data Sources=" + file, false},
    };
    for (const auto& c : cases) {
        TDbConnection connection;
        connection.SetConnectionString(c.text);
        EXPECT_EQ(connection.ConnectionString(), c.text);
        if (c.opens) {
            EXPECT_NO_THROW(connection.Open()) << c.text;
            EXPECT_TRUE(connection.Connected()) << c.text;
        } else {
            EXPECT_THROW(connection.Open(), EDatabaseError) << c.text;
        }
    }
}

TEST_F(DatabaseTest, OpensInWriteAheadModeAndRefusesFilesThatAreNotDatabases) {
    connection.Open();
    EXPECT_EQ(Peek("PRAGMA journal_mode"), "wal");

    const std::string text = dir.File("notes.mdb");
    std::ofstream(text) << "This is not a database, and it is long enough to have a header of sorts.\n";
    TDbConnection other;
    other.SetConnectionString(ConnectionStringFor(text));
    try {
        other.Open();
        ADD_FAILURE() << "opened a text file";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
    EXPECT_FALSE(other.Connected());
}

TEST_F(DatabaseTest, DateTimesReadBackExactly) {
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
}

TEST_F(DatabaseTest, FieldAsDateTimeGivesZeroForNoRowAndEmptyValues) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "insert into T_Room(RoomNo, LastCheckInTime) values('null', NULL), ('empty', ''), "
                 "('blank', '  '), ('int', 42452), ('text', '42452.5'), ('word', 'yesterday'), "
                 "('blob', x'00ff')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    struct Case {
        const char* room;
        double expected;
    } cases[] = {{"none", 0}, {"null", 0}, {"empty", 0}, {"blank", 0}, {"int", 42452}, {"text", 42452.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(LastCheckInTime(c.room), c.expected) << c.room;
    }
    for (const char* room : {"word", "blob"}) {
        EXPECT_THROW(LastCheckInTime(room), EDatabaseError) << room;
    }

    TDbQuery q(connection);
    q.SetSql("select LastCheckInTime from T_Room where RoomNo='none'");
    q.Open();
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.FieldAsDateTime("NoSuchColumn"), EDatabaseError);
    EXPECT_EQ(q.FieldAsDateTime("lastcheckintime"), 0);
}

TEST_F(DatabaseTest, ExecSqlCountsRowsAffected) {
    AddRoom("000101", 1);
    AddRoom("000101", 2);
    AddRoom("000102", 3);
    struct Case {
        const char* room;
        int expected;
    } cases[] = {{"000101", 2}, {"000102", 1}, {"999999", 0}};
    for (const auto& c : cases) {
        TDbQuery q(connection);
        q.SetSql("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        q.SetDateTime("LastCheckInTime", 7);
        q.SetString("RoomNo", c.room);
        EXPECT_EQ(q.ExecSQL(), c.expected) << c.room;
    }
    TDbQuery select(connection);
    select.SetSql("select count(*) from T_Room");
    EXPECT_EQ(select.ExecSQL(), 0);
}

TEST_F(DatabaseTest, ParametersAreBoundAsValuesNeverAsSql) {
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

TEST_F(DatabaseTest, IntegersAndBooleansAreStoredAsNumbers) {
    TDbQuery q(connection);
    q.SetSql("insert into T_Flags(Name, Number, Flag) Values(:Name, :Number, :Flag)");
    q.SetString("Name", "yes");
    q.SetInteger("Number", -2147483647 - 1);
    q.SetBoolean("Flag", true);
    EXPECT_EQ(q.ExecSQL(), 1);
    // Values set again replace the earlier ones; the same statement runs again.
    q.SetString("name", "no");
    q.SetInteger("Number", 2147483647);
    q.SetBoolean("Flag", false);
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(Peek("select Number || ',' || Flag || ',' || typeof(Flag) from T_Flags where Name='yes'"),
              "-2147483648,1,integer");
    EXPECT_EQ(Peek("select Number || ',' || Flag from T_Flags where Name='no'"), "2147483647,0");
}

TEST_F(DatabaseTest, MistakesInStatementsAreErrors) {
    struct Case {
        const char* name;
        const char* sql;
        bool setRoom;
        const char* messagePart;
    } cases[] = {
        {"missing table", "select LastCheckInTime from T_Nothing where RoomNo=:RoomNo", true,
         "no such table"},
        {"parameter without value", "select LastCheckInTime from T_Room where RoomNo=:Room", false, "Room"},
        {"value without parameter", "select LastCheckInTime from T_Room", true, "RoomNo"},
        {"two statements", "select 1; delete from T_Room", false, "one statement"},
        {"syntax", "selec 1", false, "syntax error"},
    };
    AddRoom("000101", 5);
    for (const auto& c : cases) {
        TDbQuery q(connection);
        q.SetSql(c.sql);
        if (c.setRoom) {
            q.SetString("RoomNo", "000101");
        }
        try {
            q.Open();
            ADD_FAILURE() << c.name;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    EXPECT_EQ(Peek("select count(*) from T_Room"), "1");
}

TEST_F(DatabaseTest, StatementOnAClosedConnectionOpensItAgain) {
    TDbQuery q(connection);
    q.SetSql("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    q.SetString("RoomNo", "000101");
    EXPECT_FALSE(connection.Connected());
    q.Open(); // opens the connection
    EXPECT_TRUE(connection.Connected());
    EXPECT_TRUE(q.Eof());

    // Closing the connection under an open query releases the query's result.
    connection.Close();
    EXPECT_FALSE(connection.Connected());
    AddRoom("000101", 99.25); // another statement reopens it
    EXPECT_TRUE(connection.Connected());
    q.Open();
    EXPECT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldAsDateTime("LastCheckInTime"), 99.25);
}

TEST_F(DatabaseTest, QueryOutlivingItsConnectionFailsCleanly) {
    auto shortLived = std::make_unique<TDbConnection>();
    shortLived->SetConnectionString(ConnectionStringFor(file));
    TDbQuery q(*shortLived);
    q.SetSql("select LastCheckInTime from T_Room");
    q.Open();
    shortLived.reset();
    EXPECT_THROW(q.Open(), EDatabaseError);
    EXPECT_THROW(q.ExecSQL(), EDatabaseError);
    EXPECT_TRUE(q.Eof());
}
