#include "platform/db/DbDateTime.h"
#include "platform/db/DbSession.h"

#include "support/PostgresServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using platform::EDatabaseError;
using platform::TDbDateTime;
using platform::TDbSession;

namespace {

constexpr int TimeoutMs = 5000;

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
        try {
            TDbSession session(uri, TimeoutMs);
            ADD_FAILURE() << uri << " was accepted";
        } catch (const EDatabaseError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("holds a password"), std::string::npos) << message;
            EXPECT_EQ(message.find("Sup3rSecret"), std::string::npos) << message;
        }
    }
}

class PostgresSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        uri = testsupport::SharedPostgres().CreateDatabase();
        testsupport::PostgresServer::Execute(
            uri,
            "create table T_Values(RowId bigserial primary key, Name text, Number integer, Flag boolean, "
            "Stamp timestamp(3) without time zone)");
    }

    std::string uri;
};

TEST_F(PostgresSessionTest, ValuesOfEveryKindGoInAsParametersAndComeBack) {
    struct Case {
        std::string name;
        int number;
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
    TDbSession session(uri, TimeoutMs);
    ASSERT_EQ(session.Kind(), TDbSession::TKind::Server);
    for (const Case& c : cases) {
        session.Run([&](soci::session& sql) {
            TDbDateTime stamp(session.Kind(), c.stamp);
            const int flag = c.flag ? 1 : 0;
            soci::statement st(sql);
            st.exchange(soci::use(c.name, "Name"));
            st.exchange(soci::use(c.number, "Number"));
            st.exchange(soci::use(flag, "Flag"));
            stamp.Use(st, "Stamp");
            platform::PrepareOnce(
                st, "insert into T_Values(Name, Number, Flag, Stamp) values(:Name, :Number, :Flag, "
                    ":Stamp)");
            st.execute(true);
            EXPECT_EQ(st.get_affected_rows(), 1) << c.name;
        });
        session.Run([&](soci::session& sql) {
            std::string name, flag, text;
            int number = 0;
            TDbDateTime stamp(session.Kind());
            soci::statement st(sql);
            st.exchange(soci::into(name));
            st.exchange(soci::into(number));
            st.exchange(soci::into(flag));
            stamp.Into(st);
            st.exchange(soci::into(text));
            st.exchange(soci::use(c.name, "Name"));
            platform::PrepareOnce(
                st,
                "select Name, Number, Flag, Stamp, Stamp::text as StampText from T_Values where Name=:Name");
            ASSERT_TRUE(st.execute(true)) << c.name;
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(flag, c.flag ? "t" : "f");
            EXPECT_EQ(stamp.Value(), c.stamp) << c.stampText;
            EXPECT_EQ(text, c.stampText);
        });
    }
    EXPECT_EQ(testsupport::PostgresServer::Execute(uri, "select count(*) from T_Values")[0][0], "4");
    // Each statement ran once: nothing stays prepared on the server.
    EXPECT_EQ(session.Run([](soci::session& sql) {
        int prepared = -1;
        sql << "select count(*) from pg_prepared_statements", soci::into(prepared);
        return prepared;
    }),
              0);
}

TEST_F(PostgresSessionTest, NoRowAndNullReadAsNothing) {
    testsupport::PostgresServer::Execute(uri, "insert into T_Values(Name) values('empty')");
    TDbSession session(uri, TimeoutMs);
    for (const std::string name : {"none", "empty"}) {
        const platform::TDateTime value = session.Run([&](soci::session& sql) {
            TDbDateTime stamp(session.Kind());
            soci::statement st(sql);
            stamp.Into(st);
            st.exchange(soci::use(name, "Name"));
            platform::PrepareOnce(st, "select Stamp from T_Values where Name=:Name");
            st.execute(true);
            return stamp.Value();
        });
        EXPECT_EQ(value, 0) << name;
    }
}

TEST_F(PostgresSessionTest, MistakesAreErrorsWithTheServersMessageAndTheSessionGoesOn) {
    TDbSession session(uri, TimeoutMs);
    try {
        session.Run([](soci::session& sql) { sql << "select Nothing from T_Missing"; });
        ADD_FAILURE() << "a missing table was read";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "relation \"t_missing\" does not exist");
        EXPECT_EQ(e.State(), "42P01");
    }
    // A failed statement inside a transaction rolls it back and leaves the
    // server's message, not that of the rollback.
    try {
        session.Run([](soci::session& sql) {
            soci::transaction transaction(sql);
            sql << "insert into T_Values(Name) values('kept?')";
            sql << "select 1/0";
            transaction.commit();
        });
        ADD_FAILURE() << "a division by zero went through";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
    EXPECT_TRUE(session.Usable());
    EXPECT_EQ(testsupport::PostgresServer::Execute(uri, "select count(*) from T_Values")[0][0], "0");
}

TEST_F(PostgresSessionTest, StatementsAreBoundedByTheServersTimeOut) {
    // The URI's own options win over the built-in bound; a short one keeps
    // the test quick.
    TDbSession session(uri + "?options=-c%20statement_timeout%3D200", TimeoutMs);
    try {
        session.Run([](soci::session& sql) { sql << "select pg_sleep(30)"; });
        ADD_FAILURE() << "the statement ran to its end";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "canceling statement due to statement timeout");
    }
    EXPECT_TRUE(session.Usable());
}

TEST_F(PostgresSessionTest, AServerThatOnlyReadsIsLeftForTheNextHost) {
    // As a primary turned standby answers writes.
    TDbSession session(uri + "?options=-c%20default_transaction_read_only%3Don", TimeoutMs);
    EXPECT_THROW(session.Run([](soci::session& sql) { sql << "insert into T_Values(Name) values('x')"; }),
                 EDatabaseError);
    EXPECT_FALSE(session.Usable());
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
    EXPECT_THROW(TDbSession("postgresql://postgres@127.0.0.1:" + std::to_string(silent.Port()) +
                                "/postgres?connect_timeout=2",
                            TimeoutMs),
                 EDatabaseError);
}

TEST(PostgresOutage, ServerStoppedEndsTheSessionAndANewOneWorksOnceItIsBack) {
    testsupport::PostgresServer server;
    const std::string uri = server.CreateDatabase();
    testsupport::PostgresServer::Execute(uri, "create table T_Values(Name text)");
    const auto insert = [](TDbSession& session, const std::string& name) {
        session.Run([&](soci::session& sql) {
            sql << "insert into T_Values(Name) values(:Name)", soci::use(name, "Name");
        });
    };
    TDbSession session(uri, TimeoutMs);
    insert(session, "before");

    server.Stop();
    EXPECT_THROW(insert(session, "during"), EDatabaseError);
    EXPECT_FALSE(session.Usable());
    EXPECT_THROW(TDbSession(uri, TimeoutMs), EDatabaseError); // no server to connect to

    server.Start();
    EXPECT_THROW(insert(session, "after"), EDatabaseError) << "a lost session is never used again";
    TDbSession again(uri, TimeoutMs);
    insert(again, "after");
    EXPECT_EQ(testsupport::PostgresServer::Execute(uri, "select Name from T_Values order by Name"),
              (testsupport::PostgresServer::Rows{{"after"}, {"before"}}));
}

// A frozen server (its processes stopped) keeps the connection up and
// answers nothing; its statement_timeout cannot fire. Our own deadline shuts
// the socket so that the statement returns, and the session is not used again.
TEST(PostgresOutage, AFrozenServerFailsTheStatementAtTheDeadline) {
    testsupport::PostgresServer server;
    const std::string uri = server.CreateDatabase();
    TDbSession session(uri, 1000);
    EXPECT_EQ(session.Run([](soci::session& sql) {
        int one = 0;
        sql << "select 1", soci::into(one);
        return one;
    }),
              1);
    server.Freeze();
    try {
        session.Run([](soci::session& sql) {
            soci::transaction transaction(sql);
            sql << "select 1";
            transaction.commit();
        });
        ADD_FAILURE() << "a frozen server answered";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "The database server did not answer within 2000 ms.");
    }
    EXPECT_FALSE(session.Usable());
    server.Thaw();
    TDbSession again(uri, 1000);
    EXPECT_TRUE(again.Usable());
}

} // namespace
