#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "platform/datetime/DateTime.h"
#include "server/ConnectionHandlerUnit.h"
#include "support/IssueStoreCases.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::Answer;
using roadtest::AnswerText;
using roadtest::FakeConnection;
using roadtest::IssueRequest;
using roadtest::QueryRows;
using roadtest::Row;
using Lines = std::vector<std::string>;

platform::TDateTime At(int y, int mo, int d, int h, int mi) {
    return platform::EncodeDateTime(y, mo, d, h, mi);
}

class DoorlockMessageHandlerTest : public roadtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        Doorlock = &device_;
    }

    // Runs one request and gives the bytes written to the peer.
    std::vector<std::string> Handle(const std::string& request) {
        FakeConnection connection;
        TDoorlockMessageHandler handler(nullptr, &Service());
        AnswerRequest(connection, handler, request, listener_);
        return connection.writes;
    }

    // The envelope's lines around the operation's own.
    static Lines Envelope(const std::string& request, const Lines& operation, const std::string& answer) {
        Lines lines{"收到消息: ", "\t" + request, "执行操作->"};
        lines.insert(lines.end(), operation.begin(), operation.end());
        lines.push_back("返回数据:" + answer);
        lines.push_back("完成一次操作");
        return lines;
    }

    testsupport::RecordingDoorlock device_;
};

struct OutcomeCase {
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;
    bool deviceResult;
    std::string answer; // without its NUL
    Lines lines;        // the handler's lines of the operation
};

class DoorlockOutcomeTest : public DoorlockMessageHandlerTest,
                            public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DoorlockOutcomeTest, AnswersAndLogsItsRow) {
    const OutcomeCase& c = GetParam();
    device_.issueResult = device_.readResult = device_.eraseResult = c.deviceResult;
    device_.cardNo = 201603232200000101;

    const auto writes = Handle(c.request);

    ASSERT_EQ(writes.size(), 1u) << "one block per answer";
    EXPECT_EQ(writes[0], c.answer + std::string(1, '\0'));
    EXPECT_EQ(LogLines(), Envelope(c.request, c.lines, c.answer));
}

const std::string Issue = IssueRequest{}.Xml();

INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockOutcomeTest,
    ::testing::Values(
        OutcomeCase{"IssueOk",
                    Issue,
                    true,
                    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功"
                    "</ResultMessage><CardNo>201603232200000101</CardNo></DoorResponse>",
                    {"房间(01)发卡成功"}},
        OutcomeCase{"IssueRefused",
                    Issue,
                    false,
                    "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>发卡失败"
                    "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                    {"房间(01)发卡失败"}},
        OutcomeCase{"ReadOk",
                    roadtest::ReadCardXml,
                    true,
                    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功"
                    "</ResultMessage><CardNo>201603232200000101</CardNo></DoorResponse>",
                    {"读卡成功，卡号为：201603232200000101"}},
        OutcomeCase{"ReadFailed",
                    roadtest::ReadCardXml,
                    false,
                    "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
                    "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                    {"读卡失败"}},
        OutcomeCase{
            "EraseOk",
            roadtest::EraseCardXml,
            true,
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>注销卡成功 "
            "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
            {"成功！", "注销卡成功"}},
        OutcomeCase{
            "EraseFailed",
            roadtest::EraseCardXml,
            false,
            "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>注销卡失败 "
            "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
            {"注销卡失败"}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(DoorlockMessageHandlerTest, ResponseTextIsTheFieldsInOrderUnescaped) {
    DoorlockMessageHandlerUnit::TResponse response;
    EXPECT_EQ(DoorlockMessageHandlerUnit::ResponseToXml(response),
              "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode><ResultMessage></ResultMessage>"
              "<CardNo>0</CardNo></DoorResponse>");
    response.RequestID = "a&b";
    response.ResultCode = "<x>";
    response.ResultMessage = "注销卡成功 ";
    response.CardNo = -9223372036854775807LL - 1;
    EXPECT_EQ(DoorlockMessageHandlerUnit::ResponseToXml(response),
              "<DoorResponse><RequestID>a&b</RequestID><ResultCode><x></ResultCode><ResultMessage>注销卡成功 "
              "</ResultMessage><CardNo>-9223372036854775808</CardNo></DoorResponse>");
}

struct OperationNameCase {
    friend void PrintTo(const OperationNameCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;
    bool carriedOut;
};

class OperationNameTest : public DoorlockMessageHandlerTest,
                          public ::testing::WithParamInterface<OperationNameCase> {};

TEST_P(OperationNameTest, PicksTheOperationFromTheTypeAttribute) {
    const auto writes = Handle(GetParam().request);
    if (GetParam().carriedOut) {
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], Answer("200", "读卡成功", device_.cardNo));
        EXPECT_EQ(device_.reads, 1);
    } else {
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(device_.reads + device_.erases + static_cast<int>(device_.issues.size()), 0);
        const std::string empty = DoorlockMessageHandlerUnit::ResponseToXml({});
        EXPECT_EQ(LogLines(), Envelope(GetParam().request, {}, empty));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationNameTest,
    ::testing::Values(OperationNameCase{"Plain", "<A type=\"ReadCard\"/>", true},
                      OperationNameCase{"BlanksAround", "<A type=\"  ReadCard\t \"></A>", true},
                      OperationNameCase{"AttributeNameInCapitals", "<A TYPE=\"ReadCard\"/>", true},
                      OperationNameCase{"EntityInValue", "<A type=\"Read&#67;ard\"/>", true},
                      OperationNameCase{"ChildrenIgnored", "<A type=\"ReadCard\"><B>1</B></A>", true},
                      OperationNameCase{"LowerCaseValue", "<A type=\"readcard\"/>", false},
                      OperationNameCase{"NoTypeAttribute", "<A kind=\"ReadCard\"/>", false},
                      OperationNameCase{"UnknownOperation", "<A type=\"FormatCard\"/>", false}),
    [](const ::testing::TestParamInfo<OperationNameCase>& info) { return std::string(info.param.name); });

struct RejectedCase {
    friend void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;
    Lines linesBeforeError; // what the log holds when the error leaves the handler
};

class RejectedRequestTest : public DoorlockMessageHandlerTest,
                            public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedRequestTest, EndsInAnErrorBeforeAnyStoreOrDeviceCall) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    FakeConnection connection;
    TDoorlockMessageHandler handler(nullptr, &Service());
    AnswerRequest(connection, handler, GetParam().request, listener_);
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_TRUE(device_.issues.empty());
    // The error's message alone closes the request's lines.
    Lines lines = LogLines();
    ASSERT_EQ(lines.size(), GetParam().linesBeforeError.size() + 1);
    EXPECT_FALSE(lines.back().empty());
    lines.pop_back();
    EXPECT_EQ(lines, GetParam().linesBeforeError);
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_IssueCardRecord").empty());
}

IssueRequest With(void (*change)(IssueRequest&)) {
    IssueRequest r;
    change(r);
    return r;
}

const std::string TenChildren =
    "<R type=\"IssueCard\"><a/><b>R1</b><c>00</c><d>01</d><e>01</e><f>G</f><g>2016-03-23</g><h>14:00</h>"
    "<i>2016-03-25</i><j>12:00</j></R>";

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedRequestTest,
    ::testing::Values(
        RejectedCase{"NotXml", "this is not xml", {"收到消息: ", "\tthis is not xml"}},
        RejectedCase{"EmptyText", "", {"收到消息: ", "\t"}},
        RejectedCase{"UnclosedRoot", "<R type=\"IssueCard\">", {"收到消息: ", "\t<R type=\"IssueCard\">"}},
        RejectedCase{"TenChildren", TenChildren, {"收到消息: ", "\t" + TenChildren, "执行操作->"}},
        RejectedCase{"BadCheckInDate",
                     With([](IssueRequest& r) { r.CheckInDate = "2016-02-30"; }).Xml(),
                     {"收到消息: ", "\t" + With([](IssueRequest& r) { r.CheckInDate = "2016-02-30"; }).Xml(),
                      "执行操作->"}},
        RejectedCase{"BadCheckOutTime",
                     With([](IssueRequest& r) { r.CheckOutTime = "noon"; }).Xml(),
                     {"收到消息: ", "\t" + With([](IssueRequest& r) { r.CheckOutTime = "noon"; }).Xml(),
                      "执行操作->"}}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

TEST_F(DoorlockMessageHandlerTest, ChildrenCountByPositionNotByName) {
    const std::string request = "<X type=\"IssueCard\">\n  <p0/>\n  <p1>R9</p1><p2>1</p2><p3>2</p3><p4>3</p4>"
                                "<p5>李 四</p5><p6>2016-03-23</p6><p7>14:00</p7><p8>2016-03-25</p8>"
                                "<p9>12:00:00</p9><p10>True</p10><p12>ignored</p12><p13/>\n</X>";
    Handle(request);
    ASSERT_EQ(device_.issues.size(), 1u);
    const auto& call = device_.issues[0];
    EXPECT_EQ((Lines{call.RegisterId, call.BuildingCode, call.FloorCode, call.RoomCode, call.GuestName}),
              (Lines{"R9", "1", "2", "3", "李 四"}));
    EXPECT_TRUE(call.IsCopy);
    EXPECT_EQ(call.StartDate, At(2016, 3, 23, 14, 0));
    EXPECT_EQ(call.EndDate, At(2016, 3, 25, 12, 0));
    // The twelfth child exists here, named whatever it is named.
    EXPECT_FALSE(listener_.KeepConnectionOpen);
}

TEST_F(DoorlockMessageHandlerTest, DelayMinutesMoveStartAndEnd) {
    UseStore();
    sysOption_.DelayMinutes = 30;
    sysOption_.DelayMinutes2 = 60;
    sysOption_.SaveDoorlockRecord = true;
    const auto writes = Handle(IssueRequest{}.Xml());

    ASSERT_EQ(device_.issues.size(), 1u);
    const auto& call = device_.issues[0];
    EXPECT_EQ(call.StartDate, At(2016, 3, 23, 13, 30));
    EXPECT_EQ(call.StartTime, call.StartDate);
    EXPECT_EQ(call.EndDate, At(2016, 3, 25, 13, 0));
    EXPECT_EQ(call.EndTime, call.EndDate);
    EXPECT_EQ(writes, Lines{Answer("200", "发卡成功", 201603232200000101)});

    const auto rows = QueryRows(DbPath(), "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                          "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                          "from T_IssueCardRecord");
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    EXPECT_EQ((Lines{r[0], r[1], r[2], r[3], r[7], r[8]}),
              (Lines{"R1", "201603232200000101", "000101", "1", "0", "张三"}));
    EXPECT_EQ(roadtest::StampOf(r[4]), "2016-03-23 13:30:00");
    EXPECT_EQ(roadtest::StampOf(r[5]), "2016-03-23 13:30:00");
    EXPECT_EQ(roadtest::StampOf(r[6]), "2016-03-25 13:00:00");
    EXPECT_EQ(roadtest::StampOf(r[9]), "2016-03-23 22:00:00");
    // The store holds no room unless the native store is in use.
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
}

TEST_F(DoorlockMessageHandlerTest, NativeStoreGivesCopiesTheLastNewCardsStart) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.DelayMinutes = 30;
    const platform::TDateTime firstNow = At(2016, 3, 23, 22, 0);

    Handle(IssueRequest{}.Xml()); // new card: now less the delay, stored for the room
    SetNow(At(2016, 3, 24, 8, 0));
    IssueRequest copy;
    copy.IsCopy = "1";
    Handle(copy.Xml());

    ASSERT_EQ(device_.issues.size(), 2u);
    EXPECT_EQ(device_.issues[0].StartDate, platform::IncMinutes(firstNow, -30));
    EXPECT_FALSE(device_.issues[0].IsCopy);
    EXPECT_EQ(device_.issues[1].StartDate, platform::IncMinutes(firstNow, -30));
    EXPECT_TRUE(device_.issues[1].IsCopy);
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "000101"), platform::IncMinutes(firstNow, -30));
}

TEST_F(DoorlockMessageHandlerTest, NativeStoreCopyForUnknownRoomStartsNowAndAddsTheRoom) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.DelayMinutes = 10;
    IssueRequest copy;
    copy.IsCopy = "1";
    copy.BuildingCode = "02";
    copy.RoomCode = "07";
    const auto writes = Handle(copy.Xml());

    const platform::TDateTime expectedStart = At(2016, 3, 23, 21, 50);
    ASSERT_EQ(device_.issues.size(), 1u);
    EXPECT_EQ(device_.issues[0].StartDate, expectedStart);
    EXPECT_EQ(store_->GetLastCheckInTime(notes_, "020107"), expectedStart);
    EXPECT_EQ(writes, Lines{Answer("200", "发卡成功", 201603232200000101)});
    EXPECT_EQ(LogLines(), Envelope(copy.Xml(), {"新建房间020107", "房间(07)发卡成功"},
                                   AnswerText("200", "发卡成功", 201603232200000101)));
}

TEST_F(DoorlockMessageHandlerTest, NativeStoreFailureAfterTheWriteAnswersFailureWithTheCardNumber) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    device_.duringIssue = [this] { std::filesystem::remove(DbPath()); };
    const auto writes = Handle(IssueRequest{}.Xml());
    EXPECT_EQ(device_.issues.size(), 1u);
    EXPECT_EQ(writes, Lines{Answer("500", "发卡失败", 201603232200000101)});
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_NE(lines[3].find("Client.mdb"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "Room 000101: card 201603232200000101 was written but the card record store did not "
                        "take it; answered as failed.");
    EXPECT_EQ(lines[5], "房间(01)发卡失败");
}

// The store's file can grow no further (a full disk; here the file's page
// limit): every card answered 200 has its record and its room's time, and
// the others are answered as failed with their number.
TEST_F(DoorlockMessageHandlerTest, FullStoreAnswersNoCardIssuedThatItDoesNotHold) {
    UseStore();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    // The limit holds for the store's own session.
    const int64_t pages = std::stoll(store_->Execute("pragma page_count"));
    store_->Execute("pragma max_page_count = " + std::to_string(pages + 4));

    std::vector<std::string> issued;
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        IssueRequest request;
        request.RegisterId = "R" + std::to_string(i);
        request.RoomCode = std::to_string(10 + i);
        request.GuestName = std::string(400, 'x');
        const auto writes = Handle(request.Xml());
        ASSERT_EQ(writes.size(), 1u);
        if (writes[0] == Answer("200", "发卡成功", device_.cardNo)) {
            issued.push_back(request.RegisterId);
        } else {
            EXPECT_EQ(writes[0], Answer("500", "发卡失败", device_.cardNo));
            ++refused;
        }
    }
    ASSERT_GT(refused, 0) << "the store never filled up";
    ASSERT_FALSE(issued.empty());
    std::vector<std::string> recorded;
    for (const auto& row : QueryRows(DbPath(), "select RegisterId from T_IssueCardRecord order by RowId")) {
        recorded.push_back(row[0]);
    }
    EXPECT_EQ(recorded, issued);
    EXPECT_EQ(QueryRows(DbPath(), "select count(*) from T_Room")[0][0], std::to_string(issued.size()));
    const auto lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("was written but the card record store did not take it") !=
                                       std::string::npos;
                            }),
              refused);
}

// The service's own lines quote the room as the peer sent it, escaped.
TEST_F(DoorlockMessageHandlerTest, RoomInTheServicesLinesIsEscaped) {
    UseStore(/*createDatabase=*/false);
    sysOption_.UseNativeDoorlockDb = true;
    IssueRequest request;
    request.RoomCode = "0&#x2028;1\\n";
    EXPECT_EQ(Handle(request.Xml()), Lines{Answer("500", "发卡失败", 0)});
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Room 00010\\u20281\\\\n: the card record store did not answer as an issue needs; no "
                        "card written."),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(DoorlockMessageHandlerTest, RefusedIssueStillAddsItsRecord) {
    UseStore();
    sysOption_.SaveDoorlockRecord = true;
    sysOption_.UseNativeDoorlockDb = true;
    device_.issueResult = false;
    const auto writes = Handle(IssueRequest{}.Xml());
    EXPECT_EQ(writes, Lines{Answer("500", "发卡失败", 0)});
    EXPECT_EQ(QueryRows(DbPath(), "select CardNo, RoomNo, IsCopy from T_IssueCardRecord"),
              (std::vector<Row>{{"0", "000101", "0"}}));
    // A refused new card does not become the room's last check-in.
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
}

class IssueStoreCaseTest : public DoorlockMessageHandlerTest,
                           public ::testing::WithParamInterface<issuecases::TStoreCase> {};

// The same table runs against the test dialog's write button.
TEST_P(IssueStoreCaseTest, CardAnswerAndStoreFollowTheSettings) {
    const issuecases::TStoreCase& c = GetParam();
    UseStore(/*createDatabase=*/c.fault != issuecases::TFault::GoneBefore);
    if (c.fault == issuecases::TFault::GoneDuringWrite) {
        device_.duringIssue = [this] { std::filesystem::remove(DbPath()); };
    }
    if (c.stored) {
        ASSERT_TRUE(store_->AddRoom(notes_, issuecases::RoomNo, issuecases::Earlier));
    }
    ClearLog();
    sysOption_.UseNativeDoorlockDb = c.native;
    sysOption_.SaveDoorlockRecord = c.save;
    sysOption_.DelayMinutes = issuecases::DelayMinutes;
    sysOption_.DelayMinutes2 = issuecases::DelayMinutes2;
    SetNow(issuecases::Now);
    device_.issueResult = c.written;
    device_.cardNo = issuecases::CardNo;
    IssueRequest request;
    request.IsCopy = c.copy ? "1" : "0";

    const auto writes = Handle(request.Xml());

    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], c.answeredOk ? Answer("200", "发卡成功", issuecases::CardNo)
                                      : Answer("500", "发卡失败", issuecases::AnsweredCardNo(c)));
    issuecases::TObserved seen;
    seen.issues = device_.issues;
    seen.lockedDuringIssue = device_.alwaysLocked;
    seen.answeredOk = writes[0].find("<ResultCode>200</ResultCode>") != std::string::npos;
    seen.dbPath = DbPath();
    seen.logLines = LogLines();
    const issuecases::TFront front{"R1", "张三",
                                   platform::IncMinutes(At(2016, 3, 23, 14, 0), -issuecases::DelayMinutes),
                                   platform::IncMinutes(At(2016, 3, 25, 12, 0), issuecases::DelayMinutes2)};
    issuecases::Check(c, front, seen);
}

INSTANTIATE_TEST_SUITE_P(Table, IssueStoreCaseTest, ::testing::ValuesIn(issuecases::StoreCases()),
                         [](const ::testing::TestParamInfo<issuecases::TStoreCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DoorlockMessageHandlerTest, NoDriverAnswersEveryOperationAsFailed) {
    Doorlock = nullptr;
    EXPECT_EQ(Handle(IssueRequest{}.Xml()), Lines{Answer("500", "发卡失败", 0)});
    EXPECT_EQ(Handle(roadtest::ReadCardXml), Lines{Answer("500", "读卡失败", 0)});
    EXPECT_EQ(Handle(roadtest::EraseCardXml), Lines{Answer("500", "注销卡失败 ", 0)});
}

TEST_F(DoorlockMessageHandlerTest, WriteErrorIsLoggedAndTheRequestEndsNormally) {
    FakeConnection connection;
    connection.writeError = "Broken pipe";
    TDoorlockMessageHandler handler(nullptr, &Service());
    EXPECT_NO_THROW(AnswerRequest(connection, handler, roadtest::EraseCardXml, listener_));
    const auto answer = DoorlockMessageHandlerUnit::ResponseToXml({"", "200", "注销卡成功 ", 0});
    EXPECT_EQ(LogLines(), Envelope(roadtest::EraseCardXml, {"成功！", "注销卡成功", "Broken pipe"}, answer));
}

struct KeepOpenCase {
    friend void PrintTo(const KeepOpenCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<std::string> extra;
    bool before;
    bool after;
};

class KeepConnectionOpenTest : public DoorlockMessageHandlerTest,
                               public ::testing::WithParamInterface<KeepOpenCase> {};

TEST_P(KeepConnectionOpenTest, TwelfthChildSetsTheFlag) {
    listener_.KeepConnectionOpen = GetParam().before;
    IssueRequest request;
    request.Extra = GetParam().extra;
    Handle(request.Xml());
    EXPECT_EQ(listener_.KeepConnectionOpen.load(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Table, KeepConnectionOpenTest,
                         ::testing::Values(KeepOpenCase{"ElevenChildrenKeepFalse", {}, false, false},
                                           KeepOpenCase{"ElevenChildrenKeepTrue", {}, true, true},
                                           KeepOpenCase{"One", {"1"}, false, true},
                                           KeepOpenCase{"LowerTrue", {"true"}, false, true},
                                           KeepOpenCase{"Zero", {"0"}, true, false},
                                           KeepOpenCase{"WordFalse", {"False"}, true, false},
                                           KeepOpenCase{"Empty", {""}, true, false},
                                           KeepOpenCase{"Yes", {"yes"}, true, false},
                                           KeepOpenCase{"ThirteenthIgnored", {"1", "0"}, false, true}),
                         [](const ::testing::TestParamInfo<KeepOpenCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DoorlockMessageHandlerTest, ReadAndEraseLeaveTheFlag) {
    listener_.KeepConnectionOpen = true;
    Handle(roadtest::ReadCardXml);
    Handle(roadtest::EraseCardXml);
    EXPECT_TRUE(listener_.KeepConnectionOpen);
}

TEST(TruthValueTest, NumbersThenTheWordTrue) {
    const struct {
        const char* text;
        bool value;
    } cases[] = {
        {"1", true},    {"0", false},     {"-1", true},  {"2", true},    {"00", false},  {"0.0", false},
        {"0.5", true},  {" 1 ", true},    {"+0", false}, {"1e3", true},  {"True", true}, {"TRUE", true},
        {"tRuE", true}, {"False", false}, {"", false},   {"yes", false}, {"T", false},   {" True", false},
        {"0x1", false}, {"1a", false},    {".", false},  {"-", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TruthValue(c.text), c.value) << '"' << c.text << '"';
    }
}

} // namespace

// The delay settings may hold any 32-bit number; at the ends of that range
// the times still move by the formula, with nothing overflowing on the way.
TEST_F(DoorlockMessageHandlerTest, DelaySettingsAtTheEndsOfTheirRange) {
    struct Case {
        int32_t DelayMinutes, DelayMinutes2;
        bool Native;
    };
    const Case cases[] = {{INT32_MIN, INT32_MAX, false}, {INT32_MAX, INT32_MIN, false}, {INT32_MIN, 0, true}};
    for (const Case& c : cases) {
        device_.issues.clear();
        sysOption_.DelayMinutes = c.DelayMinutes;
        sysOption_.DelayMinutes2 = c.DelayMinutes2;
        sysOption_.UseNativeDoorlockDb = c.Native;
        Handle(IssueRequest{}.Xml());
        ASSERT_EQ(device_.issues.size(), 1u) << c.DelayMinutes;
        const platform::TDateTime from = c.Native ? At(2016, 3, 23, 22, 0) : At(2016, 3, 23, 14, 0);
        EXPECT_EQ(device_.issues[0].StartDate, (from * 1440 - static_cast<double>(c.DelayMinutes)) / 1440);
        EXPECT_EQ(device_.issues[0].EndDate,
                  (At(2016, 3, 25, 12, 0) * 1440 + static_cast<double>(c.DelayMinutes2)) / 1440);
    }
}
