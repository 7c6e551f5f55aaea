#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/ConnectionHandlerUnit.h"
#include "settings/ActivityUnit.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::Answer;
using Lines = std::vector<std::string>;

class ConnectionHandlerTest : public roadtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        Doorlock = &device_;
    }

    // What the listener hands over: a request, or the read's error.
    static platform::TRequest Read(std::string bytes) { return {std::move(bytes), "", "127.0.0.1:50000"}; }
    static platform::TRequest ReadError(std::string error) {
        return {"", std::move(error), "127.0.0.1:50000"};
    }

    // One cycle as the listener runs it: the reply, its answer written (or
    // the write failing), then its written routine.
    platform::TReply Cycle(const platform::TRequest& request, const std::string& writeError = "") {
        platform::TReply reply = TCPServerExecute(request, Services());
        reply.written(reply.bytes ? writeError : "");
        return reply;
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
    const platform::TReply reply = Cycle(ReadError("Max line length exceeded."));
    EXPECT_FALSE(reply.bytes.has_value());
    EXPECT_EQ(reply.keepOpen, !GetParam().closed);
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

TEST_F(ConnectionHandlerTest, UnknownKindLogsWithoutHandlingAndCloses) {
    InterfaceKind = 7;
    KeepConnectionOpen = true;
    const platform::TReply reply = Cycle(Read(roadtest::ReadCardXml));
    EXPECT_FALSE(reply.bytes.has_value());
    EXPECT_FALSE(reply.keepOpen);
    EXPECT_EQ(device_.reads, 0);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_NE(LogLines()[0].find("7"), std::string::npos);
}

TEST_F(ConnectionHandlerTest, RequestIsDecodedAndAnsweredThenClosed) {
    const platform::TReply reply = Cycle(Read("<A type=\"ReadCard\"><N>\xF0\x9F\x98\x80</N></A>"));
    EXPECT_EQ(reply.bytes, std::optional<std::string>(Answer("200", "读卡成功", device_.cardNo)));
    EXPECT_FALSE(reply.keepOpen);
    EXPECT_EQ(LogLines()[1], "\t<A type=\"ReadCard\"><N>\xF0\x9F\x98\x80</N></A>");
}

TEST_F(ConnectionHandlerTest, NonUtf8RequestReachesTheHandlerAsEmptyText) {
    const platform::TReply reply = Cycle(Read("<A type=\"ReadCard\">\xD5\xC5</A>"));
    EXPECT_FALSE(reply.bytes.has_value());
    EXPECT_EQ(device_.reads, 0);
    EXPECT_FALSE(reply.keepOpen);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u); // the received line, the empty request, the parser's error
    EXPECT_EQ(lines[0], "收到消息: ");
    EXPECT_EQ(lines[1], "\t");
    EXPECT_FALSE(lines[2].empty());
}

TEST_F(ConnectionHandlerTest, KeepOpenRequestLeavesItsOwnConnectionOpen) {
    roadtest::IssueRequest request;
    request.Extra = {"1"};
    platform::TReply reply = Cycle(Read(request.Xml()));
    EXPECT_TRUE(reply.bytes.has_value());
    EXPECT_TRUE(reply.keepOpen) << "the flag is read after the handler ran";

    request.Extra = {"0"};
    reply = Cycle(Read(request.Xml()));
    EXPECT_TRUE(reply.bytes.has_value());
    EXPECT_FALSE(reply.keepOpen);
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
    const platform::TReply reply = Cycle(Read(request.Xml()));
    EXPECT_FALSE(reply.bytes.has_value());
    EXPECT_FALSE(reply.keepOpen);
    EXPECT_EQ(LogLines().back(), "'x' is not a valid integer value");
    Doorlock = &device_;
}

// What the operator's window hears.
class TActivityRecorder : public TActivityListener {
public:
    TActivityRecorder() { SetActivityListener(this); }
    ~TActivityRecorder() override { SetActivityListener(nullptr); }
    void RequestFinished(const TRequestActivity& activity) override { requests.push_back(activity); }
    void LogFileStateChanged(const TLogFileState&) override {}
    std::vector<TRequestActivity> requests;
};

// The handler's closing lines, a write error before them, and the line in the
// operator's window come once the answer went out, not when it is made.
TEST_F(ConnectionHandlerTest, ClosingLinesAndActivityFollowTheWrite) {
    TActivityRecorder window;
    const platform::TReply reply = TCPServerExecute(Read(roadtest::EraseCardXml), Services());
    ASSERT_TRUE(reply.bytes.has_value());
    const Lines beforeWrite = LogLines();
    EXPECT_EQ(beforeWrite, (Lines{"收到消息: ", "\t" + std::string(roadtest::EraseCardXml), "执行操作->",
                                  "成功！", "注销卡成功"}));
    EXPECT_TRUE(window.requests.empty());

    reply.written("Broken pipe");
    Lines expected = beforeWrite;
    const std::string answer = reply.bytes->substr(0, reply.bytes->size() - 1);
    expected.insert(expected.end(), {"Broken pipe", "返回数据:" + answer, "完成一次操作"});
    EXPECT_EQ(LogLines(), expected);
    ASSERT_EQ(window.requests.size(), 1u);
    EXPECT_EQ(window.requests[0].Peer, "127.0.0.1:50000");
    EXPECT_EQ(window.requests[0].Operation, "EraseCard");
}

} // namespace