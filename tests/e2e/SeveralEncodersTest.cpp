// One strevan with two encoders, each on its own emulator and its own port:
// what the PMS hears on each port, what each card holds, the log and the
// issue records.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/PostgresServer.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"
#include "support/TempDir.h"

using namespace e2e;

namespace {

std::string IssueRequest(const std::string& registerId, const std::string& room) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>" + registerId +
           "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>" + room +
           "</RoomCode><GuestName>王五</GuestName><CheckInDate>2016-03-23</CheckInDate>"
           "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2030-03-25</CheckOutDate>"
           "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";
}

const std::string ReadCardRequest = "<DoorRequest type=\"ReadCard\"/>";

// "200 <card number>" or why nothing came.
std::string Ask(uint16_t port, const std::string& request) {
    const testsupport::PmsAnswer answer = testsupport::Ask(port, request);
    if (!answer.Answered)
        return "<no answer: " + answer.Text + ">";
    return answer.ResultCode() + " " + std::to_string(answer.CardNo());
}

// The room a card number names: its digits after the start time.
std::string RoomOf(const std::string& answer) {
    const std::size_t space = answer.find(' ');
    return space == std::string::npos || answer.size() < space + 13 ? answer : answer.substr(space + 13);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

// strevan with the first encoder on one emulator and a second, "Kiosk", on
// another (or on a port with no encoder), and the store the connection
// string names (Client.mdb in the program directory when empty).
class TwoEncoderDesk {
public:
    // fiasPort: [Fias] PortNo, none when 0.
    explicit TwoEncoderDesk(const std::string& connectionString = "", bool secondPlugged = true,
                            uint16_t fiasPort = 0)
        : firstPort_(FreePort()), secondPort_(FreePort()) {
        if (connectionString.empty())
            CreateStore(strevan_.File("Client.mdb"));
        if (!secondPlugged)
            second_.Stop();
        strevan_.WriteSettings("[SysOption]\nDoorlockPortNo=" + std::to_string(firstPort_) +
                               "\n[DoorlockOption]\nPortName=" + first_.LinkPath() +
                               "\nSaveDoorlockRecord=1\nUseNativeDoorlockDb=1\n"
                               "[Encoder2]\nName=Kiosk\nPortNo=" +
                               std::to_string(secondPort_) + "\nPortName=" + second_.LinkPath() +
                               "\n[Database]\nConnectionString=" + connectionString +
                               "\nWorkstation=Desk A\n" +
                               (fiasPort != 0 ? "[Fias]\nPortNo=" + std::to_string(fiasPort) + "\n" : ""));
        strevan_.Start();
        if (!WaitFor([&] { return Listening(firstPort_) && Listening(secondPort_); }))
            throw std::runtime_error("strevan did not listen on both ports: " + strevan_.Output() +
                                     strevan_.Log());
    }

    static void CreateStore(const std::string& target) {
        testsupport::ProcessOptions quiet;
        quiet.Stdout = "/dev/null";
        if (testsupport::RunProgram({STREVAN_BIN_DIR "/clientdb", target}, quiet) != 0)
            throw std::runtime_error("clientdb could not make the store");
    }

    testsupport::Emulator first_;
    testsupport::Emulator second_;
    TStrevan strevan_;
    uint16_t firstPort_;
    uint16_t secondPort_;
};

TEST(SeveralEncodersTest, EachPortServesOnItsOwnEncoder) {
    TwoEncoderDesk desk;
    const std::string onFirst = Ask(desk.firstPort_, IssueRequest("F1", "03"));
    const std::string onSecond = Ask(desk.secondPort_, IssueRequest("K1", "04"));
    ASSERT_EQ(onFirst.substr(0, 4), "200 ");
    ASSERT_EQ(onSecond.substr(0, 4), "200 ");
    // Each card on the encoder of the port that asked for it.
    EXPECT_EQ(RoomOf(Ask(desk.firstPort_, ReadCardRequest)), "123");
    EXPECT_EQ(RoomOf(Ask(desk.secondPort_, ReadCardRequest)), "124");
    EXPECT_NE(desk.first_.CardImage(), desk.second_.CardImage());

    desk.strevan_.Signal(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !desk.strevan_.Running(); }));
    const std::vector<std::string> lines = desk.strevan_.LogLines();
    // Both opened and closed, the second's lines named.
    for (const char* line : {"接口加载成功", "[Kiosk] 接口加载成功", "卸载接口成功", "[Kiosk] 卸载接口成功"})
        EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << desk.strevan_.Log();
    // Each request's lines: the first's as with one encoder, every line of
    // the second's beginning with its name.
    const std::string firstCard = onFirst.substr(4);
    const std::string kioskCard = onSecond.substr(4);
    for (const std::string& line :
         {std::string("执行操作->"), "发卡成功,卡号为:" + firstCard, std::string("新建房间010203"),
          std::string("房间(03)发卡成功"), std::string("完成一次操作")})
        EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << desk.strevan_.Log();
    for (const std::string& line :
         {std::string("[Kiosk] 执行操作->"), "[Kiosk] 发卡成功,卡号为:" + kioskCard,
          std::string("[Kiosk] 新建房间010204"), std::string("[Kiosk] 房间(04)发卡成功"),
          std::string("[Kiosk] 完成一次操作")})
        EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << desk.strevan_.Log();
    // Two requests each: an issue and a read.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Kiosk] 收到消息: "), 2) << desk.strevan_.Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "收到消息: "), 2) << desk.strevan_.Log();
}

TEST(SeveralEncodersTest, AnEncoderThatCannotBeOpenedOrGoesLeavesTheOtherServing) {
    TwoEncoderDesk desk("", false);
    const std::vector<std::string> lines = desk.strevan_.LogLines();
    EXPECT_TRUE(HasLine(lines, "接口加载成功")) << desk.strevan_.Log();
    // The reason on the line after, named as well.
    const auto failed = std::find(lines.begin(), lines.end(), "[Kiosk] 接口加载失败");
    ASSERT_NE(failed, lines.end()) << desk.strevan_.Log();
    ASSERT_NE(failed + 1, lines.end());
    EXPECT_TRUE(failed[1].starts_with("[Kiosk] ") && failed[1].size() > 8) << failed[1];

    // Its port answers as the one encoder's does without a driver.
    EXPECT_EQ(Ask(desk.secondPort_, ReadCardRequest), "500 0");
    EXPECT_EQ(Ask(desk.secondPort_, IssueRequest("K1", "04")), "500 0");
    EXPECT_EQ(Ask(desk.firstPort_, IssueRequest("F1", "03")).substr(0, 4), "200 ");
    EXPECT_EQ(RoomOf(Ask(desk.firstPort_, ReadCardRequest)), "123");

    // Now the first goes, and the second's encoder is there but was never
    // opened: the first fails while it is gone, and is back with it.
    desk.first_.Stop();
    EXPECT_EQ(Ask(desk.firstPort_, ReadCardRequest), "500 0");
    desk.first_.Restart();
    EXPECT_EQ(RoomOf(Ask(desk.firstPort_, ReadCardRequest)), "123");
}

TEST(SeveralEncodersTest, OneEncoderGoneWhileTheOtherServes) {
    TwoEncoderDesk desk;
    ASSERT_EQ(Ask(desk.secondPort_, IssueRequest("K1", "04")).substr(0, 4), "200 ");
    desk.second_.Stop();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ask(desk.secondPort_, ReadCardRequest), "500 0");
        EXPECT_EQ(Ask(desk.firstPort_, IssueRequest("F" + std::to_string(i), "0" + std::to_string(i + 5)))
                      .substr(0, 4),
                  "200 ");
    }
    desk.second_.Restart();
    EXPECT_EQ(RoomOf(Ask(desk.secondPort_, ReadCardRequest)), "124");
    EXPECT_EQ(RoomOf(Ask(desk.firstPort_, ReadCardRequest)), "127");
}

// On a shared store the second encoder's records name the desk and the
// encoder; the first's the desk alone, as before there were several.
TEST(SeveralEncodersTest, IssueRecordsNameTheDeskAndTheEncoder) {
    const std::string uri = testsupport::SharedPostgres().CreateDatabase();
    TwoEncoderDesk::CreateStore(uri);
    TwoEncoderDesk desk(uri);
    const std::string card = Ask(desk.firstPort_, IssueRequest("F1", "03"));
    ASSERT_EQ(card.substr(0, 4), "200 ");
    ASSERT_EQ(Ask(desk.secondPort_, IssueRequest("K1", "04")).substr(0, 4), "200 ");
    EXPECT_EQ(
        testsupport::PostgresServer::Execute(
            uri, "select RegisterId, Workstation, RoomNo from T_IssueCardRecord order by RowId"),
        (testsupport::PostgresServer::Rows{{"F1", "Desk A", "010203"}, {"K1", "Desk A/Kiosk", "010204"}}));
}

// A FIAS key record's key coder is the encoder's number: 2 writes the card
// on the second encoder.
TEST(SeveralEncodersTest, AFiasKeyCoderChoosesTheEncoderByItsNumber) {
    const uint16_t fias = FreePort();
    TwoEncoderDesk desk("", true, fias);
    ASSERT_TRUE(WaitFor([&] { return Listening(fias); }));
    const std::string blank = desk.first_.CardImage();
    testsupport::TempDir scratch("fias-record");
    const std::string record = scratch.File("record.txt");
    const std::string answer = scratch.File("answer.txt");
    testsupport::PutFile(record, "KR|K#1|KC2|KTN|RN1204|WS1|DA160323|TI140000|G#1|GA160323|GD300325|\n");
    testsupport::ProcessOptions io;
    io.Stdin = record;
    io.Stdout = answer;
    ASSERT_EQ(testsupport::RunProgram(
                  {STREVAN_BIN_DIR "/pms-request", "--fias", "--port", std::to_string(fias)}, io),
              0)
        << testsupport::GetFile(answer);
    EXPECT_NE(testsupport::GetFile(answer).find("KA|ASOK|"), std::string::npos)
        << testsupport::GetFile(answer);
    EXPECT_EQ(RoomOf(Ask(desk.secondPort_, ReadCardRequest)), "0124");
    EXPECT_EQ(desk.first_.CardImage(), blank) << "the first encoder's card was written";
}

} // namespace
