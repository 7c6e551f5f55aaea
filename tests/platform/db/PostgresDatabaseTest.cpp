#include "platform/db/Database.h"
#include "platform/db/PostgresSession.h"

#include "support/PostgresServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using platform::EDatabaseError;
using platform::TDbConnection;
using platform::TDbQuery;

namespace {

TEST(PostgresParameters, NamesBecomeNumbersOutsideQuotesAndComments) {
    struct Case {
        const char* sql;
        const char* expected;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select 1", "select 1", {}},
        {"insert into T(a, b) values(:A, :b)", "insert into T(a, b) values($1, $2)", {"A", "b"}},
        {"select :x, :X, :y", "select $1, $1, $2", {"x", "y"}},
        {"select ':notme', \":nor\"\"me\", :real", "select ':notme', \":nor\"\"me\", $1", {"real"}},
        {"select 'it''s :q', :q::text", "select 'it''s :q', $1::text", {"q"}},
        {"select 1 -- :no\n, :yes /* :no */", "select 1 -- :no\n, $1 /* :no */", {"yes"}},
        {"select a: b, :1", "select a: b, :1", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(platform::db::NumberParameters(c.sql, names), c.expected) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(PostgresConnectionString, TellsServersFromFiles) {
    EXPECT_TRUE(platform::IsServerConnectionString("postgresql://db1,db2/strevan"));
    EXPECT_TRUE(platform::IsServerConnectionString("  PostgreS://x"));
    EXPECT_FALSE(platform::IsServerConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a"));
    EXPECT_FALSE(platform::IsServerConnectionString("host=db1 dbname=strevan"));
    EXPECT_FALSE(platform::IsServerConnectionString(""));
}

TEST(PostgresConnectionString, PasswordIsRefusedAndNeverEchoed) {
    // Refused before any connection is tried: no server listens here.
    const char* uris[] = {
        "postgresql://desk:Sup3rSecret@127.0.0.1:1/strevan",
        "postgres://desk@127.0.0.1:1/strevan?password=Sup3rSecret",
        "postgresql://desk:Sup3rSecret@db1:1,db2:1/strevan?target_session_attrs=read-write",
    };
    for (const char* uri : uris) {
        TDbConnection connection;
        connection.SetConnectionString(uri);
        try {
            connection.Open();
            ADD_FAILURE() << uri << " was accepted";
        } catch (const EDatabaseError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("holds a password"), std::string::npos) << message;
            EXPECT_EQ(message.find("Sup3rSecret"), std::string::npos) << message;
        }
        EXPECT_FALSE(connection.Connected());
    }
}

class PostgresDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        uri = testsupport::SharedPostgres().CreateDatabase();
        testsupport::PostgresServer::Execute(
            uri,
            "create table T_Values(RowId bigserial primary key, Name text, Number integer, Flag boolean, "
            "Stamp timestamp(3) without time zone)");
        connection.SetConnectionString(uri);
    }

    std::string uri;
    TDbConnection connection;
};

TEST_F(PostgresDatabaseTest, ValuesOfEveryKindGoInAsParametersAndComeBack) {
    struct Case {
        std::string name;
        int32_t number;
        bool flag;
        platform::TDateTime stamp;
        const char* stampText;
    };
    const Case cases[] = {
        {"000101", 1, true, platform::EncodeDateTime(2016, 3, 23, 22, 0, 0), "2016-03-23 22:00:00"},
        {"O'Brien'); drop table T_Values; --", -2147483647 - 1, false,
         platform::EncodeDateTime(2016, 3, 24, 9, 15, 27, 123), "2016-03-24 09:15:27.123"},
        {"房间 :RoomNo", 2147483647, true, platform::EncodeDateTime(1899, 12, 30, 0, 0, 0, 999),
         "1899-12-30 00:00:00.999"},
        {"", 0, false, platform::EncodeDateTime(2038, 1, 19, 23, 59, 59, 1), "2038-01-19 23:59:59.001"},
    };
    for (const Case& c : cases) {
        TDbQuery insert(connection);
        insert.SetSql(
            "insert into T_Values(Name, Number, Flag, Stamp) values(:Name, :Number, :Flag, :Stamp)");
        insert.SetString("Name", c.name);
        insert.SetInteger("Number", c.number);
        insert.SetBoolean("Flag", c.flag);
        insert.SetDateTime("Stamp", c.stamp);
        EXPECT_EQ(insert.ExecSQL(), 1) << c.name;

        TDbQuery select(connection);
        select.SetSql(
            "select Name, Number, Flag, Stamp, Stamp::text as StampText from T_Values where Name=:Name");
        select.SetString("Name", c.name);
        select.Open();
        ASSERT_FALSE(select.Eof()) << c.name;
        EXPECT_EQ(select.FieldAsString("Name"), c.name);
        EXPECT_EQ(select.FieldAsInteger("Number"), c.number);
        EXPECT_EQ(select.FieldAsBoolean("Flag"), c.flag);
        EXPECT_EQ(select.FieldAsDateTime("Stamp"), c.stamp) << c.stampText;
        EXPECT_EQ(select.FieldAsString("StampText"), c.stampText);
        select.Next();
        EXPECT_TRUE(select.Eof());
    }
    EXPECT_EQ(testsupport::PostgresServer::Execute(uri, "select count(*) from T_Values")[0][0], "4");
}

TEST_F(PostgresDatabaseTest, NoRowAndNullReadAsNothing) {
    testsupport::PostgresServer::Execute(uri, "insert into T_Values(Name) values('empty')");
    TDbQuery q(connection);
    q.SetSql("select Stamp, Name from T_Values where Name=:Name");
    q.SetString("Name", "none");
    q.Open();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.FieldAsDateTime("Stamp"), 0);
    q.SetString("Name", "empty");
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldAsDateTime("Stamp"), 0);
    EXPECT_TRUE(q.FieldIsNull("Stamp"));
    EXPECT_THROW(q.FieldAsDateTime("NoSuchColumn"), EDatabaseError);
}

TEST_F(PostgresDatabaseTest, MistakesAreErrorsAndTheSessionGoesOn) {
    TDbQuery q(connection);
    q.SetSql("select Name from T_Values where Name=:Name");
    EXPECT_THROW(q.Open(), EDatabaseError); // no value for :Name
    q.SetString("Name", "x");
    q.SetString("Other", "y");
    EXPECT_THROW(q.Open(), EDatabaseError); // a value nobody uses
    q.SetSql("select Nothing from T_Missing");
    try {
        q.Open();
        ADD_FAILURE() << "a missing table was read";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("t_missing"), std::string::npos) << e.what();
    }
    q.SetSql("update T_Values set Number = 1 where Name = :Name");
    q.SetString("Name", "x");
    EXPECT_EQ(q.ExecSQL(), 0);
    EXPECT_TRUE(connection.Connected());
}

TEST_F(PostgresDatabaseTest, StatementsAreBoundedByTheServersTimeOut) {
    // The URI's own options win over the built-in bound; a short one keeps
    // the test quick.
    connection.SetConnectionString(uri + "?options=-c%20statement_timeout%3D200");
    TDbQuery q(connection);
    q.SetSql("select pg_sleep(30)");
    try {
        q.Open();
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("statement timeout"), std::string::npos) << e.what();
    }
}

TEST_F(PostgresDatabaseTest, AServerThatOnlyReadsIsLeftForTheNextHost) {
    // As a primary turned standby answers writes.
    connection.SetConnectionString(uri + "?options=-c%20default_transaction_read_only%3Don");
    TDbQuery q(connection);
    q.SetSql("insert into T_Values(Name) values(:Name)");
    q.SetString("Name", "x");
    EXPECT_THROW(q.ExecSQL(), EDatabaseError);
    EXPECT_FALSE(connection.Alive());
    q.SetSql("select count(*) as N from T_Values");
    q.Open();
    EXPECT_EQ(q.FieldAsInteger("N"), 0);
    EXPECT_EQ(connection.Session(), 2u);
}

TEST_F(PostgresDatabaseTest, LockIsExclusiveAcrossConnectionsWithABoundedWait) {
    TDbConnection other;
    other.SetConnectionString(uri);
    connection.Lock(7, 101, 1000);
    EXPECT_THROW(other.Lock(7, 101, 100), platform::ELockTimeout);
    other.Lock(7, 102, 100); // another key is free
    other.Unlock(7, 102);

    // A waiter is served once the holder lets go: let go only once the
    // server shows the other session waiting.
    std::thread releaser([this] {
        TDbQuery waiting(connection);
        waiting.SetSql("select count(*) as N from pg_locks where locktype = 'advisory' and not granted");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            waiting.Open();
            if (waiting.FieldAsInteger("N") > 0 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(waiting.FieldAsInteger("N"), 1) << "the other session never waited";
        connection.Unlock(7, 101);
    });
    other.Lock(7, 101, 30000);
    releaser.join();
    // The session that holds a lock keeps working; the lock ends with it.
    TDbQuery q(other);
    q.SetSql("select count(*) as N from T_Values");
    q.Open();
    EXPECT_EQ(q.FieldAsInteger("N"), 0);
    const uint64_t session = other.Session();
    other.Close();
    connection.Lock(7, 101, 1000);
    EXPECT_EQ(session, 1u);
}

// A server that takes connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(PostgresOutage, ASilentServerFailsTheConnectionWithinItsTimeOut) {
    SilentServer silent;
    TDbConnection connection;
    connection.SetConnectionString("postgresql://postgres@127.0.0.1:" + std::to_string(silent.Port()) +
                                   "/postgres?connect_timeout=2");
    EXPECT_THROW(connection.Open(), EDatabaseError);
    EXPECT_FALSE(connection.Connected());
}

TEST(PostgresOutage, ServerStoppedAndStartedAgainIsReconnectedByTheNextStatement) {
    testsupport::PostgresServer server;
    const std::string uri = server.CreateDatabase();
    testsupport::PostgresServer::Execute(uri, "create table T_Values(Name text)");
    TDbConnection connection;
    connection.SetConnectionString(uri);
    TDbQuery q(connection);
    q.SetSql("insert into T_Values(Name) values(:Name)");
    q.SetString("Name", "before");
    EXPECT_EQ(q.ExecSQL(), 1);

    server.Stop();
    q.SetString("Name", "during");
    EXPECT_THROW(q.ExecSQL(), EDatabaseError); // the session was ended
    EXPECT_THROW(q.ExecSQL(), EDatabaseError); // no server to connect to

    server.Start();
    q.SetString("Name", "after");
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(connection.Session(), 2u);
    EXPECT_EQ(testsupport::PostgresServer::Execute(uri, "select Name from T_Values order by Name"),
              (testsupport::PostgresServer::Rows{{"after"}, {"before"}}));
}

} // namespace
