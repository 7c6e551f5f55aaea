#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinds/BasePoliceUnit.h"
#include "request/ActivityUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "support/Files.h"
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
        platform::TReply reply = TCPServerExecute(request, Listener());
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
    listener_.Kind = GetParam().kind;
    listener_.KeepConnectionOpen = GetParam().keepOpen;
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
    listener_.Kind = 7;
    listener_.KeepConnectionOpen = true;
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
    void RequestFinished(const TRequestActivity& activity) override { requests.push_back(activity); }
    std::vector<TRequestActivity> requests;
};

// The handler's closing lines, a write error before them, and the line in the
// operator's window come once the answer went out, not when it is made.
TEST_F(ConnectionHandlerTest, ClosingLinesAndActivityFollowTheWrite) {
    TActivityRecorder window;
    listener_.Activity = &window;
    const platform::TReply reply = TCPServerExecute(Read(roadtest::EraseCardXml), Listener());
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

// A request is on record before its operation starts, so a program that
// dies in the middle of an issue leaves it in the log; the operation's own
// lines follow once the handler is done.
TEST_F(ConnectionHandlerTest, TheRequestIsLoggedBeforeItsOperationStarts) {
    const std::string request = roadtest::IssueRequest{}.Xml();
    Lines duringIssue;
    device_.duringIssue = [&] { duringIssue = LogLines(); };
    Cycle(Read(request));
    EXPECT_EQ(duringIssue, (Lines{"收到消息: ", "\t" + request}));
    EXPECT_EQ(LogLines(),
              (Lines{"收到消息: ", "\t" + request, "执行操作->", "房间(01)发卡成功",
                     "返回数据:" + roadtest::AnswerText("200", "发卡成功", device_.cardNo), "完成一次操作"}));
}

// Lines written once the handler is done keep the moment they were made.
TEST_F(ConnectionHandlerTest, EntriesKeepTheStampOfTheMomentTheyWereMade) {
    const std::string request = roadtest::IssueRequest{}.Xml();
    device_.duringIssue = [this] { SetNow(platform::EncodeDateTime(2016, 3, 23, 22, 0, 7)); };
    Cycle(Read(request));
    const std::string answer = roadtest::AnswerText("200", "发卡成功", device_.cardNo);
    EXPECT_EQ(testsupport::GetFile(logFile_.FileName), "2016-03-23 22:00:00 收到消息: \r\n\t" + request +
                                                           "\r\n"
                                                           "2016-03-23 22:00:00 执行操作->\r\n"
                                                           "2016-03-23 22:00:07 房间(01)发卡成功\r\n"
                                                           "2016-03-23 22:00:07 返回数据:" +
                                                           answer +
                                                           "\r\n"
                                                           "2016-03-23 22:00:07 完成一次操作\r\n");
}

// The police device of the activity table: always the same guest.
class TOneGuestPolice : public TBasePolice {
public:
    const TGuest* ReadGuest() override { return &guest_; }

private:
    TGuest guest_{"0101", "", "", "", "A", "", "1", "", "", "", "", ""};
};

// The window's line of each request comes from what its handler knew.
TEST_F(ConnectionHandlerTest, TheWindowHearsOperationRoomResultAndCardOfEachRequest) {
    const std::string fiveChildren =
        "<DoorRequest type=\" IssueCard \"><RequestID/><RegisterId>R</RegisterId>"
        "<BuildingCode>02</BuildingCode><FloorCode>11</FloorCode>"
        "<RoomCode>07</RoomCode></DoorRequest>";
    struct Case {
        const char* what;
        int kind;
        std::string request;
        void (*device)(testsupport::RecordingDoorlock&);
        std::string operation, room;
        TRequestResult result;
        std::optional<int64_t> cardNo;
        std::string errorText; // "?": some text
    };
    const auto works = [](testsupport::RecordingDoorlock&) {};
    const std::vector<Case> cases = {
        {"issued", 1, roadtest::IssueRequest{}.Xml(), works, "IssueCard", "000101", TRequestResult::Succeeded,
         201603232200000101, ""},
        {"issue failed with the driver's reason", 1, roadtest::IssueRequest{}.Xml(),
         [](testsupport::RecordingDoorlock& d) {
             d.issueResult = false;
             d.deviceError = "发卡器上没有卡";
         },
         "IssueCard", "000101", TRequestResult::Failed, std::nullopt, "发卡器上没有卡"},
        {"read failed without a reason: the answer's message", 1, roadtest::ReadCardXml,
         [](testsupport::RecordingDoorlock& d) { d.readResult = false; }, "ReadCard", "",
         TRequestResult::Failed, std::nullopt, "读卡失败"},
        {"read", 1, roadtest::ReadCardXml, works, "ReadCard", "", TRequestResult::Succeeded,
         201603232200000101, ""},
        {"erase answered: no card number", 1, roadtest::EraseCardXml, works, "EraseCard", "",
         TRequestResult::Succeeded, std::nullopt, ""},
        {"police answer has no result code", 2, "<x type=\"q\"/>", works, "q", "", TRequestResult::Succeeded,
         std::nullopt, ""},
        {"police answers any text", 2, "not xml", works, "", "", TRequestResult::Succeeded, std::nullopt, ""},
        {"no such operation", 1, "<DoorRequest type=\"Peek\"/>", works, "Peek", "", TRequestResult::NoAnswer,
         std::nullopt, ""},
        {"request that is no XML", 1, "not xml", works, "", "", TRequestResult::NoAnswer, std::nullopt, "?"},
        {"issue too short for a room", 1, "<DoorRequest type=\"IssueCard\"><a/></DoorRequest>", works,
         "IssueCard", "", TRequestResult::NoAnswer, std::nullopt,
         "IssueCard request has 1 elements, 11 required"},
        {"issue too short with its room", 1, fiveChildren, works, "IssueCard", "021107",
         TRequestResult::NoAnswer, std::nullopt, "IssueCard request has 5 elements, 11 required"},
    };
    TOneGuestPolice police;
    TGuardedPolice policeService(devices_.get_executor(), &police);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RecordingDoorlock device;
        c.device(device);
        Doorlock = &device;
        TActivityRecorder window;
        TListenerContext& listener = Listener();
        listener.Kind = c.kind;
        listener.Services.Police = &policeService;
        listener.Activity = &window;
        const platform::TReply reply = TCPServerExecute(Read(c.request), listener);
        EXPECT_TRUE(window.requests.empty()) << "heard before the answer went out";
        reply.written("");
        ASSERT_EQ(window.requests.size(), 1u);
        const TRequestActivity& heard = window.requests[0];
        EXPECT_EQ(heard.Time, platform::EncodeDateTime(2016, 3, 23, 22, 0, 0));
        EXPECT_EQ(heard.Peer, "127.0.0.1:50000");
        EXPECT_EQ(heard.Operation, c.operation);
        EXPECT_EQ(heard.Room, c.room);
        EXPECT_EQ(heard.Result, c.result);
        EXPECT_EQ(heard.CardNo, c.cardNo);
        if (c.errorText == "?")
            EXPECT_FALSE(heard.ErrorText.empty());
        else
            EXPECT_EQ(heard.ErrorText, c.errorText);
        listener.Activity = nullptr;
    }
    Doorlock = &device_;
}

// Only a request is a line in the window: a read that failed is none.
TEST_F(ConnectionHandlerTest, AReadThatFailedIsNoLineInTheWindow) {
    TActivityRecorder window;
    listener_.Activity = &window;
    Cycle(ReadError("Connection Closed Gracefully."));
    EXPECT_TRUE(window.requests.empty());
    EXPECT_EQ(LogLines(), Lines{"Connection Closed Gracefully."});
}

} // namespace
