#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/ConnectionHandlerUnit.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::Answer;
using roadtest::FakeConnection;
using Lines = std::vector<std::string>;

class ConnectionHandlerTest : public roadtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        Doorlock = &device_;
    }
    testsupport::RecordingDoorlock device_;
};

struct CloseCase {
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int kind;
    bool keepOpen;
    bool closed;
};

class CloseRuleTest : public ConnectionHandlerTest, public ::testing::WithParamInterface<CloseCase> {};

// A failed read is the same for every kind: nothing is sent, the bare message
// is logged, and the connection is closed by the kind's rule.
TEST_P(CloseRuleTest, ReadErrorIsLoggedAndTheConnectionClosedByTheKindsRule) {
    InterfaceKind = GetParam().kind;
    KeepConnectionOpen = GetParam().keepOpen;
    FakeConnection connection;
    connection.AddReadError("Max line length exceeded.");

    TCPServerExecute(connection, Services());

    EXPECT_EQ(connection.lastMaxLength, 16384u);
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_EQ(connection.disconnects, GetParam().closed ? 1 : 0);
    EXPECT_EQ(LogLines(), Lines{"Max line length exceeded."});
}

INSTANTIATE_TEST_SUITE_P(Table, CloseRuleTest,
                         ::testing::Values(CloseCase{"DoorlockClosed", 1, false, true},
                                           CloseCase{"DoorlockKeptOpen", 1, true, false},
                                           CloseCase{"PoliceAlwaysClosed", 2, true, true},
                                           CloseCase{"MemberAlwaysClosed", 3, true, true},
                                           CloseCase{"HandAlwaysClosed", 4, true, true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConnectionHandlerTest, UnknownKindLogsWithoutReadingAndCloses) {
    InterfaceKind = 7;
    KeepConnectionOpen = true;
    FakeConnection connection;
    connection.AddRequest(roadtest::ReadCardXml);
    TCPServerExecute(connection, Services());
    EXPECT_EQ(connection.lastMaxLength, 0u) << "no read without a handler";
    EXPECT_EQ(connection.disconnects, 1);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_NE(LogLines()[0].find("7"), std::string::npos);
}

TEST_F(ConnectionHandlerTest, RequestIsDecodedAndAnsweredThenClosed) {
    FakeConnection connection;
    connection.AddRequest("<A type=\"ReadCard\"><N>\xF0\x9F\x98\x80</N></A>");
    TCPServerExecute(connection, Services());
    EXPECT_EQ(connection.writes, Lines{Answer("200", "读卡成功", device_.cardNo)});
    EXPECT_EQ(connection.disconnects, 1);
    EXPECT_EQ(LogLines()[1], "\t<A type=\"ReadCard\"><N>\xF0\x9F\x98\x80</N></A>");
}

TEST_F(ConnectionHandlerTest, NonUtf8RequestReachesTheHandlerAsEmptyText) {
    FakeConnection connection;
    connection.AddRequest("<A type=\"ReadCard\">\xD5\xC5</A>");
    TCPServerExecute(connection, Services());
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_EQ(device_.reads, 0);
    EXPECT_EQ(connection.disconnects, 1);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u); // the received line, the empty request, the parser's error
    EXPECT_EQ(lines[0], "收到消息: ");
    EXPECT_EQ(lines[1], "\t");
    EXPECT_FALSE(lines[2].empty());
}

TEST_F(ConnectionHandlerTest, KeepOpenRequestLeavesItsOwnConnectionOpen) {
    roadtest::IssueRequest request;
    request.Extra = {"1"};
    FakeConnection connection;
    connection.AddRequest(request.Xml());
    TCPServerExecute(connection, Services());
    EXPECT_EQ(connection.writes.size(), 1u);
    EXPECT_EQ(connection.disconnects, 0) << "the flag is read after the handler ran";

    request.Extra = {"0"};
    connection.AddRequest(request.Xml());
    TCPServerExecute(connection, Services());
    EXPECT_EQ(connection.writes.size(), 2u);
    EXPECT_EQ(connection.disconnects, 1);
}

TEST_F(ConnectionHandlerTest, HandlerErrorIsLoggedBareAndNothingSent) {
    roadtest::IssueRequest request;
    request.BuildingCode = "x";
    // The driver's conversion error, as a real driver would raise it.
    struct ThrowingDoorlock : testsupport::RecordingDoorlock {
        bool IssueCard(TOperationNotes&, std::string, std::string, std::string, std::string, std::string,
                       platform::TDateTime, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                       bool, int64_t&) override {
            throw std::runtime_error("'x' is not a valid integer value");
        }
    } device;
    Doorlock = &device;
    FakeConnection connection;
    connection.AddRequest(request.Xml());
    TCPServerExecute(connection, Services());
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_EQ(connection.disconnects, 1);
    EXPECT_EQ(LogLines().back(), "'x' is not a valid integer value");
    Doorlock = &device_;
}

} // namespace
