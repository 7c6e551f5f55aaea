// Whole requests over loopback: a PMS client, the listener in this process,
// the door-lock driver on the encoder emulator, and Client.mdb in the
// program directory.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "request/ActivityUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/StatusUnit.h"
#include "support/Emulator.h"
#include "support/Files.h"
#include "support/PmsClient.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::Answer;
using roadtest::AnswerText;
using roadtest::IssueRequest;
using roadtest::QueryRows;
using roadtest::Row;
using Lines = std::vector<std::string>;

using testsupport::PmsClient;

class LoopbackTest : public roadtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        option_.PortName = encoder_.LinkPath();
        option_.Sector = 0;
        Option = &option_;
        TOperationNotes notes;
        ASSERT_TRUE(driver_.OpenPort(notes));
        Doorlock = &driver_;
        UseStore();
        Serve();
        ClearLog();
    }

    void TearDown() override {
        try {
            if (server_)
                server_->Stop();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        TOperationNotes notes;
        driver_.ClosePort(notes);
        Option = nullptr;
        RoadFixture::TearDown();
    }

    uint16_t Port() const { return server_->Port(); }

    // A listener of its own over the driver, store and settings set by now.
    void Serve() {
        if (server_)
            server_->Stop();
        server_ = std::make_unique<TInterfaceServer>(1, Services(), &sysOption_, Log(), activity_);
        server_->Start(0);
    }

    // One request on a connection of its own; the answer, "" when none.
    std::string Request(const std::string& text) {
        PmsClient client(Port());
        client.SendRequest(text);
        return client.ReadFrame();
    }

    // The log once every connection thread has finished.
    Lines FinishedLog() {
        server_->Stop();
        return LogLines();
    }

    // A card written straight through the driver, as the test dialog would.
    void WriteCard(const std::string& floor, const std::string& room, platform::TDateTime start) {
        int64_t cardNo = 0;
        TOperationNotes notes;
        ASSERT_TRUE(driver_.IssueCard(notes, "", "00", floor, room, "Test", start, start, start + 1,
                                      start + 1, false, cardNo));
    }

    static Lines Envelope(const std::string& request, const Lines& operation, const std::string& answerText) {
        Lines lines{"收到消息: ", "\t" + request, "执行操作->"};
        lines.insert(lines.end(), operation.begin(), operation.end());
        lines.push_back("返回数据:" + answerText);
        lines.push_back("完成一次操作");
        return lines;
    }

    testsupport::Emulator encoder_;
    TOption option_{dir_.File("Option.ini")};
    TStrevan driver_{&option_};
    // The window the listener tells of each finished request; none at first.
    TActivityListener* activity_ = nullptr;
    std::unique_ptr<TInterfaceServer> server_;
};

const platform::TDateTime Evening = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0);

IssueRequest EveningIssue() {
    IssueRequest r;
    r.CheckInTime = "22:00:00";
    return r;
}

enum class Card { Blank, None, Issued };

struct RowCase {
    friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Card card;
    std::string request;
    std::string answerText;
    Lines operationLines; // the driver's line, then the handler's
};

class OutcomeRowTest : public LoopbackTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(OutcomeRowTest, AnswerBytesAndLogLines) {
    const RowCase& c = GetParam();
    if (c.card == Card::Issued) {
        WriteCard("01", "01", Evening);
        ClearLog();
    } else if (c.card == Card::None) {
        encoder_.RemoveCard();
    }

    PmsClient client(Port());
    client.SendRequest(c.request);
    EXPECT_EQ(client.ReadFrame(), c.answerText + std::string(1, '\0'));
    EXPECT_TRUE(client.ServerCloses());

    EXPECT_EQ(FinishedLog(), Envelope(c.request, c.operationLines, c.answerText));
    // Neither table is touched with the store settings off.
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_IssueCardRecord").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeRowTest,
    ::testing::Values(
        RowCase{"IssueOk",
                Card::Blank,
                EveningIssue().Xml(),
                "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功"
                "</ResultMessage><CardNo>201603232200000101</CardNo></DoorResponse>",
                {"发卡成功,卡号为:201603232200000101", "房间(01)发卡成功"}},
        RowCase{"IssueNoCard",
                Card::None,
                EveningIssue().Xml(),
                "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>发卡失败"
                "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                {"发卡失败：发卡器上没有卡", "房间(01)发卡失败"}},
        RowCase{"ReadOk",
                Card::Issued,
                roadtest::ReadCardXml,
                "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功"
                "</ResultMessage><CardNo>201603232200011</CardNo></DoorResponse>",
                {"读卡成功,卡号为:201603232200011", "读卡成功，卡号为：201603232200011"}},
        RowCase{"ReadNoCard",
                Card::None,
                roadtest::ReadCardXml,
                "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
                "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                {"读卡失败：发卡器上没有卡", "读卡失败"}},
        RowCase{"EraseOk",
                Card::Issued,
                roadtest::EraseCardXml,
                "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>注销卡成功 "
                "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                {"注销卡成功", "成功！", "注销卡成功"}},
        RowCase{"EraseNoCard",
                Card::None,
                roadtest::EraseCardXml,
                "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>注销卡失败 "
                "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
                {"注销卡失败：发卡器上没有卡", "注销卡失败"}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(LoopbackTest, DelayMinutesExample) {
    sysOption_.DelayMinutes = 30;
    sysOption_.DelayMinutes2 = 60;
    sysOption_.SaveDoorlockRecord = true;
    // Check-in 2016-03-23 14:00:00, check-out 2016-03-25 12:00:00.
    EXPECT_EQ(Request(IssueRequest{}.Xml()), Answer("200", "发卡成功", 201603231330000101));
    EXPECT_EQ(Request(roadtest::ReadCardXml), Answer("200", "读卡成功", 201603231330011));

    const auto rows = QueryRows(DbPath(), "select CardNo, RoomNo, LastCheckInTime, CheckInTime, CheckOutTime "
                                          "from T_IssueCardRecord");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "201603231330000101");
    EXPECT_EQ(rows[0][1], "000101");
    EXPECT_EQ(roadtest::StampOf(rows[0][2]), "2016-03-23 13:30:00");
    EXPECT_EQ(roadtest::StampOf(rows[0][3]), "2016-03-23 13:30:00");
    EXPECT_EQ(roadtest::StampOf(rows[0][4]), "2016-03-25 13:00:00");
}

TEST_F(LoopbackTest, CopyCardsTakeTheStoredStartOrStartNow) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;

    // A new card starts now, whatever the request's check-in says.
    EXPECT_EQ(Request(IssueRequest{}.Xml()), Answer("200", "发卡成功", 201603232200000101));

    SetNow(platform::EncodeDateTime(2016, 3, 24, 8, 15, 0));
    IssueRequest copy;
    copy.IsCopy = "1";
    EXPECT_EQ(Request(copy.Xml()), Answer("200", "发卡成功", 201603232200000101));

    IssueRequest copyUnknownRoom = copy;
    copyUnknownRoom.RoomCode = "02";
    EXPECT_EQ(Request(copyUnknownRoom.Xml()), Answer("200", "发卡成功", 201603240815000102));

    const Lines log = FinishedLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "新建房间000101"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "新建房间000102"), 1);

    const auto rooms = QueryRows(DbPath(), "select RoomNo, LastCheckInTime from T_Room order by RoomNo");
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0][0], "000101");
    EXPECT_EQ(roadtest::StampOf(rooms[0][1]), "2016-03-23 22:00:00") << "a copy does not change it";
    EXPECT_EQ(rooms[1][0], "000102");
    EXPECT_EQ(roadtest::StampOf(rooms[1][1]), "2016-03-24 08:15:00");

    EXPECT_EQ(QueryRows(DbPath(), "select CardNo, RoomNo, CardType, IsCopy, GuestName from T_IssueCardRecord "
                                  "order by RowId"),
              (std::vector<Row>{{"201603232200000101", "000101", "1", "0", "张三"},
                                {"201603232200000101", "000101", "1", "1", "张三"},
                                {"201603240815000102", "000102", "1", "1", "张三"}}));
}

TEST_F(LoopbackTest, KeepConnectionOpenIsSetAndClearedAcrossConnections) {
    IssueRequest keepOpen = EveningIssue();
    keepOpen.Extra = {"1"};
    PmsClient first(Port());
    first.SendRequest(keepOpen.Xml());
    EXPECT_EQ(first.ReadFrame(), Answer("200", "发卡成功", 201603232200000101));
    first.SendRequest(roadtest::ReadCardXml);
    EXPECT_EQ(first.ReadFrame(), Answer("200", "读卡成功", 201603232200011));

    // Another workstation's connection is kept open as well.
    PmsClient second(Port());
    second.SendRequest(roadtest::EraseCardXml);
    EXPECT_EQ(second.ReadFrame(), Answer("200", "注销卡成功 ", 0));
    IssueRequest clear = EveningIssue();
    clear.Extra = {"False"};
    second.SendRequest(clear.Xml());
    EXPECT_EQ(second.ReadFrame(), Answer("200", "发卡成功", 201603232200000101));
    EXPECT_TRUE(second.ServerCloses());
    EXPECT_FALSE(server_->KeepConnectionOpen());

    // The first connection is still open; its next request now ends it.
    first.SendRequest(roadtest::ReadCardXml);
    EXPECT_EQ(first.ReadFrame(), Answer("200", "读卡成功", 201603232200011));
    EXPECT_TRUE(first.ServerCloses());

    PmsClient third(Port());
    third.SendRequest(roadtest::ReadCardXml);
    EXPECT_EQ(third.ReadFrame(), Answer("200", "读卡成功", 201603232200011));
    EXPECT_TRUE(third.ServerCloses());
}

struct PacketCase {
    friend void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool keepOpen;
};

class TwoRequestsInOnePacketTest : public LoopbackTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(TwoRequestsInOnePacketTest, SecondIsHandledOnlyOnAKeptConnection) {
    if (GetParam().keepOpen) {
        // An issue that asks for it leaves the later connections open; it
        // writes the card the other branch writes by hand.
        IssueRequest keep = EveningIssue();
        keep.Extra = {"1"};
        PmsClient issuer(Port());
        issuer.SendRequest(keep.Xml());
        ASSERT_EQ(issuer.ReadFrame(), Answer("200", "发卡成功", 201603232200000101));
    } else {
        WriteCard("01", "01", Evening);
    }
    PmsClient client(Port());
    client.Send(roadtest::ReadCardXml + std::string(1, '\0') + roadtest::EraseCardXml + std::string(1, '\0'));
    EXPECT_EQ(client.ReadFrame(), Answer("200", "读卡成功", 201603232200011));
    if (GetParam().keepOpen) {
        EXPECT_EQ(client.ReadFrame(), Answer("200", "注销卡成功 ", 0));
    } else {
        EXPECT_TRUE(client.ServerCloses());
        EXPECT_EQ(Request(roadtest::ReadCardXml), Answer("200", "读卡成功", 201603232200011))
            << "the erase must not have run";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TwoRequestsInOnePacketTest,
                         ::testing::Values(PacketCase{"Closing", false}, PacketCase{"KeptOpen", true}),
                         [](const ::testing::TestParamInfo<PacketCase>& info) {
                             return std::string(info.param.name);
                         });

// A ReadCard request padded with blanks to the given size.
std::string ReadCardOfSize(std::size_t size) {
    const std::string head = "<DoorRequest type=\"ReadCard\">";
    const std::string tail = "</DoorRequest>";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST_F(LoopbackTest, RequestOfTheLongestLengthIsHandled) {
    WriteCard("01", "01", Evening);
    EXPECT_EQ(Request(ReadCardOfSize(16384)), Answer("200", "读卡成功", 201603232200011));
}

TEST_F(LoopbackTest, LongerRequestIsRejectedUnanswered) {
    PmsClient client(Port());
    client.SendRequest(ReadCardOfSize(16385));
    EXPECT_TRUE(client.ServerCloses());
    EXPECT_EQ(FinishedLog(), Lines{"Max line length exceeded."});
}

struct LoopbackRejectedCase {
    friend void PrintTo(const LoopbackRejectedCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string bytes;      // sent with a NUL byte
    bool reachesTheHandler; // the received line is logged before the error
};

class LoopbackRejectedTest : public LoopbackTest,
                             public ::testing::WithParamInterface<LoopbackRejectedCase> {};

TEST_P(LoopbackRejectedTest, NoAnswerOneErrorLineCardAndStoreUntouched) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const std::string cardBefore = encoder_.CardImage();
    PmsClient client(Port());
    client.SendRequest(GetParam().bytes);
    EXPECT_TRUE(client.ServerCloses());

    const Lines log = FinishedLog();
    ASSERT_FALSE(log.empty());
    if (GetParam().reachesTheHandler) {
        EXPECT_EQ(log[0], "收到消息: ");
    }
    const std::string error = log.back();
    EXPECT_FALSE(error.empty());
    for (const char* handlerLine : {"返回数据:", "完成一次操作", "发卡"}) {
        EXPECT_EQ(error.find(handlerLine), std::string::npos) << error;
    }
    EXPECT_EQ(encoder_.CardImage(), cardBefore);
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_IssueCardRecord").empty());
}

IssueRequest BadDate() {
    IssueRequest r;
    r.CheckOutDate = "2016-13-01";
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopbackRejectedTest,
    ::testing::Values(
        LoopbackRejectedCase{"GbkRequest", "<R type=\"ReadCard\"><N>\xD5\xC5\xC8\xFD</N></R>", true},
        LoopbackRejectedCase{"UnparsableXml", "<R type=\"IssueCard\"><a></b></R>", true},
        LoopbackRejectedCase{"TooFewChildren",
                             "<R type=\"IssueCard\"><a/><b/><c>00</c><d>01</d><e>01</e></R>", true},
        LoopbackRejectedCase{"BadDate", BadDate().Xml(), true},
        LoopbackRejectedCase{"RoomCodeNotANumber",
                             [] {
                                 IssueRequest r;
                                 r.RoomCode = "1A";
                                 return r.Xml();
                             }(),
                             true}),
    [](const ::testing::TestParamInfo<LoopbackRejectedCase>& info) { return std::string(info.param.name); });

TEST_F(LoopbackTest, EmptyConnectionLogsOnlyTheGracefulClose) {
    PmsClient client(Port());
    client.ShutdownWrite();
    // The server's close shows that its thread has taken up the connection.
    EXPECT_TRUE(client.ServerCloses());
    EXPECT_EQ(FinishedLog(), Lines{"Connection Closed Gracefully."});
}

// One address that opens every connection it can holds only its share: the
// rest are closed at once, with one line for the address, and the PMS at
// another address is served all the while.
TEST_F(LoopbackTest, OneAddressHoldsOnlyItsShareWhileThePmsIsServed) {
    sysOption_.MaxConnections = 8;
    sysOption_.MaxConnectionsPerPeer = 4;
    Serve();
    ClearLog();

    std::vector<PmsClient> hostile(8);
    for (auto& client : hostile) {
        ASSERT_TRUE(client.Connect(Port(), "127.0.0.2"));
    }
    // Accepted in the order they connected: the first four stay.
    for (std::size_t i = 4; i < hostile.size(); ++i) {
        EXPECT_TRUE(hostile[i].ServerCloses()) << i;
    }
    PmsClient pms;
    ASSERT_TRUE(pms.Connect(Port(), "127.0.0.1"));
    pms.SendRequest(IssueRequest{}.Xml());
    EXPECT_EQ(pms.ReadFrame(), Answer("200", "发卡成功", 201603231400000101));

    const std::string image = encoder_.CardImage();
    hostile[0].SendRequest(roadtest::ReadCardXml);
    EXPECT_EQ(hostile[0].ReadFrame(), Answer("200", "读卡成功", 201603231400011))
        << "the address's own connections are served too";
    EXPECT_EQ(encoder_.CardImage(), image);

    const Lines log = FinishedLog();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Connection from 127.0.0.2 refused: the limit of 4 connections from one address is "
                         "reached."),
              1);
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& line) { return line.find("refused") != std::string::npos; }),
        1);
}

// The day's log moved away (by hand, by a rotation) or deleted while
// requests come: each request's lines go where the log's name says, whole.
TEST_F(LoopbackTest, LogMovedOrDeletedIsBegunAgainByTheNextRequest) {
    const std::string log = logFile_.FileName;
    const std::string moved = log + ".1";
    const auto requestsIn = [](const std::string& file) {
        const std::string text = testsupport::GetFile(file);
        std::size_t count = 0;
        for (std::size_t at = text.find("收到消息"); at != std::string::npos;
             at = text.find("收到消息", at + 1))
            ++count;
        return count;
    };
    // Answered, and closed once its last line is written.
    const auto read = [this] {
        PmsClient client(Port());
        client.SendRequest(roadtest::ReadCardXml);
        EXPECT_EQ(client.ReadFrame(), Answer("200", "读卡成功", 0));
        EXPECT_TRUE(client.ServerCloses());
    };

    read();
    ASSERT_EQ(std::rename(log.c_str(), moved.c_str()), 0);
    read();
    read();
    ASSERT_EQ(std::remove(log.c_str()), 0);
    read();

    server_->Stop(); // every connection thread has written its lines
    EXPECT_EQ(requestsIn(moved), 1u);
    EXPECT_EQ(requestsIn(log), 1u);
    const Lines lines = LogLines();
    EXPECT_EQ(lines.front(), "收到消息: ");
    EXPECT_EQ(lines.back(), "完成一次操作");
    EXPECT_EQ(testsupport::FileMode(log), 0600u);
}

TEST_F(LoopbackTest, MissingStoreFileLeavesTheCardUntouched) {
    TDoorlockRecordManager missing(dir_.File("elsewhere"));
    DoorlockRecordManager = &missing;
    Serve();
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;

    for (const char* copy : {"0", "1"}) {
        IssueRequest issue;
        issue.IsCopy = copy;
        EXPECT_EQ(Request(issue.Xml()), Answer("500", "发卡失败", 0)) << "copy " << copy;
    }
    const Lines log = FinishedLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.rfind("发卡成功", 0) == 0; }),
              0)
        << "no card was written";
    // Each request: the store's error naming the file, why nothing was
    // written, then the handler's line.
    std::size_t refused = 0;
    for (auto line = log.begin(); line + 2 < log.end(); ++line) {
        if (line->find("Client.mdb") != std::string::npos) {
            EXPECT_EQ(line[1], "Room 000101: the card record store did not answer as an issue needs; no card "
                               "written.");
            EXPECT_EQ(line[2], "房间(01)发卡失败");
            ++refused;
        }
    }
    EXPECT_EQ(refused, 2u);
}

TEST_F(LoopbackTest, EncoderGoneAnswersFailureAndLosesNothing) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    EXPECT_EQ(Request(IssueRequest{}.Xml()), Answer("200", "发卡成功", 201603232200000101));

    encoder_.Stop();
    SetNow(platform::EncodeDateTime(2016, 3, 24, 9, 0, 0));
    EXPECT_EQ(Request(IssueRequest{}.Xml()), Answer("500", "发卡失败", 0));
    EXPECT_EQ(Request(roadtest::ReadCardXml), Answer("500", "读卡失败", 0));

    encoder_.Restart();
    IssueRequest copy;
    copy.IsCopy = "1";
    EXPECT_EQ(Request(copy.Xml()), Answer("200", "发卡成功", 201603232200000101))
        << "the room keeps the start of its last card that was written";

    const auto rooms = QueryRows(DbPath(), "select LastCheckInTime from T_Room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(roadtest::StampOf(rooms[0][0]), "2016-03-23 22:00:00");
    EXPECT_EQ(QueryRows(DbPath(), "select CardNo, IsCopy from T_IssueCardRecord order by RowId"),
              (std::vector<Row>{{"201603232200000101", "0"}, {"0", "0"}, {"201603232200000101", "1"}}));
    const Lines log = FinishedLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "发卡失败：与发卡器的连接已断开"), log.end());
}

TEST_F(LoopbackTest, ManyConnectionsAtOnceAreEachAnsweredCorrectly) {
    sysOption_.SaveDoorlockRecord = true;
    constexpr int Clients = 24;
    std::vector<std::string> answers(Clients);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] {
            IssueRequest request = EveningIssue();
            request.RoomCode = std::to_string(10 + i);
            try {
                PmsClient client(Port());
                ++ready;
                while (ready < Clients) {
                    std::this_thread::yield();
                }
                client.SendRequest(i % 2 == 0 ? request.Xml() : roadtest::ReadCardXml);
                answers[i] = client.ReadFrame();
            } catch (const std::exception& e) {
                ++ready;
                answers[i] = e.what();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < Clients; i += 2) {
        EXPECT_EQ(answers[i], Answer("200", "发卡成功", 2016032322000001 * 100 + 10 + i)) << i;
    }
    for (int i = 1; i < Clients; i += 2) {
        // A read sees either the blank card (all fields 0) or one of the cards written.
        EXPECT_TRUE(answers[i] == Answer("200", "读卡成功", 0) ||
                    answers[i].rfind("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                     "<ResultMessage>读卡成功</ResultMessage><CardNo>20160323220001",
                                     0) == 0)
            << answers[i];
    }
    const auto rows = QueryRows(DbPath(), "select RoomNo, CardNo from T_IssueCardRecord order by RoomNo");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(Clients / 2));
    for (int k = 0; k < Clients / 2; ++k) {
        const std::string room = std::to_string(10 + 2 * k);
        EXPECT_EQ(rows[k], (Row{"0001" + room, "2016032322000001" + room}));
    }
}

// Requests an attacker on the hotel network might send. Each gets its answer
// or none; a refused one leaves the card and the store as they were; the log
// holds no forged line and no NUL byte, and every entry starts with a stamp.
struct HostileCase {
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string request;       // the bytes before the NUL
    std::string loggedRequest; // the request as its line shows it, after the tab
    std::string answerText;    // empty: no answer, the connection just closes
    Lines after;               // the log lines after the request's
    bool cardWritten;
};

class HostileRequestTest : public LoopbackTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileRequestTest, AnswerCardStoreAndLog) {
    const HostileCase& c = GetParam();
    WriteCard("01", "09", Evening);
    ClearLog();
    const std::string image = encoder_.CardImage();

    PmsClient client(Port());
    ASSERT_TRUE(client.Send(c.request + std::string(1, '\0')));
    if (c.answerText.empty()) {
        EXPECT_TRUE(client.ServerCloses());
    } else {
        EXPECT_EQ(client.ReadFrame(), c.answerText + std::string(1, '\0'));
    }

    Lines expected{"收到消息: ", "\t" + c.loggedRequest};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(FinishedLog(), expected);

    const std::string log = testsupport::GetFile(logFile_.FileName);
    EXPECT_EQ(log.find('\0'), std::string::npos);
    // Only the request's own line, after its entry's line break, has no
    // stamp, and its tab sets it apart.
    std::string previous;
    for (std::size_t start = 0, end; start < log.size(); start = end + 2) {
        end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(HasStamp(line) || (line.starts_with('\t') && previous.ends_with("收到消息: "))) << line;
        previous = line;
    }

    if (c.cardWritten) {
        EXPECT_NE(encoder_.CardImage(), image);
    } else {
        EXPECT_EQ(encoder_.CardImage(), image) << "the card is untouched";
    }
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_IssueCardRecord").empty());
}

IssueRequest Issue(void (*change)(IssueRequest&)) {
    IssueRequest r = EveningIssue();
    change(r);
    return r;
}

const std::string Issued = AnswerText("200", "发卡成功", 201603232200000101);
const std::string Refused = AnswerText("500", "发卡失败", 0);
const Lines IssuedLines{"执行操作->", "发卡成功,卡号为:201603232200000101", "房间(01)发卡成功",
                        "返回数据:" + Issued, "完成一次操作"};

Lines RefusedLines(const std::string& reason) {
    return {"执行操作->", "发卡失败：" + reason, "房间(01)发卡失败", "返回数据:" + Refused, "完成一次操作"};
}

const std::string CardCannotHold = "卡片日期无效：有效期须在 2000-01-01 00:00 到 2099-12-31 23:59 之间";
const std::string EndNotAfterStart = "有效期无效：结束时间不在开始时间之后";

// A request whose bytes are no shortest-form UTF-8 reaches the handler empty.
HostileCase Undecodable(const char* name, std::string request) {
    return HostileCase{
        name, std::move(request), "", "", {"Invalid XML at offset 0: No document element found"}, false};
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRequestTest,
    ::testing::Values(
        HostileCase{
            "ForgedLineInGuestName",
            Issue([](IssueRequest& r) { r.GuestName = "Eve\r\n2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issue([](IssueRequest& r) { r.GuestName = "Eve\\r\\n2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issued, IssuedLines, true},
        HostileCase{
            "ForgedLineInGuestNameAsReferences",
            Issue([](IssueRequest& r) { r.GuestName = "Eve&#13;&#10;2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issue([](IssueRequest& r) { r.GuestName = "Eve&#13;&#10;2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issued, IssuedLines, true},
        HostileCase{"TerminalEscapesInGuestName",
                    Issue([](IssueRequest& r) { r.GuestName = "\x1b[2J\x1b[1;1H\x7f"; }).Xml(),
                    Issue([](IssueRequest& r) { r.GuestName = "\\x1b[2J\\x1b[1;1H\\x7f"; }).Xml(), Issued,
                    IssuedLines, true},
        HostileCase{
            "ForgedLineInRoomCodeAsReferences",
            Issue([](IssueRequest& r) { r.RoomCode = "01&#13;&#10;2026-12-17 10:00:02 完成一次操作"; }).Xml(),
            Issue([](IssueRequest& r) { r.RoomCode = "01&#13;&#10;2026-12-17 10:00:02 完成一次操作"; }).Xml(),
            "",
            {"执行操作->", "'01\\r\\n2026-12-17 10:00:02 完成一次操作' is not a valid integer value"},
            false},
        // The XML reader turns a raw line break in content into a line feed.
        HostileCase{
            "ForgedLineInRoomCodeRaw",
            Issue([](IssueRequest& r) { r.RoomCode = "01\r\n2026-12-17 10:00:02 完成一次操作"; }).Xml(),
            Issue([](IssueRequest& r) { r.RoomCode = "01\\r\\n2026-12-17 10:00:02 完成一次操作"; }).Xml(),
            "",
            {"执行操作->", "'01\\n2026-12-17 10:00:02 完成一次操作' is not a valid integer value"},
            false},
        // A request that is only a stamp and a text would be a line of the
        // program's own if it started a line.
        HostileCase{"StampLedRequest",
                    "2026-12-17 10:00:00 FORGED",
                    "2026-12-17 10:00:00 FORGED",
                    "",
                    {"Invalid XML at offset 26: No document element found"},
                    false},
        HostileCase{"StampLedSecondLineOfRequest",
                    "<DoorRequest type=\"Probe\"/>\n2026-12-17 10:00:00 FORGED",
                    "<DoorRequest type=\"Probe\"/>\\n2026-12-17 10:00:00 FORGED",
                    "",
                    {"执行操作->", "返回数据:" + AnswerText("", "", 0), "完成一次操作"},
                    false},
        // A NUL would cut the field short wherever it goes as a C string.
        HostileCase{"NulReferenceInRoomCode",
                    Issue([](IssueRequest& r) { r.RoomCode = "01&#0;99"; }).Xml(),
                    Issue([](IssueRequest& r) { r.RoomCode = "01&#0;99"; }).Xml(),
                    "",
                    {"执行操作->", "Element RoomCode holds a NUL character."},
                    false},
        HostileCase{"NulReferenceInGuestName",
                    Issue([](IssueRequest& r) { r.GuestName = "Ann&#0;Evil"; }).Xml(),
                    Issue([](IssueRequest& r) { r.GuestName = "Ann&#0;Evil"; }).Xml(),
                    "",
                    {"执行操作->", "Element GuestName holds a NUL character."},
                    false},
        HostileCase{"NulHexReferenceInGuestName",
                    Issue([](IssueRequest& r) { r.GuestName = "Ann&#x000;Evil"; }).Xml(),
                    Issue([](IssueRequest& r) { r.GuestName = "Ann&#x000;Evil"; }).Xml(),
                    "",
                    {"执行操作->", "Element GuestName holds a NUL character."},
                    false},
        HostileCase{"NulReferenceInType",
                    "<DoorRequest type=\"ReadCard&#0;\"/>",
                    "<DoorRequest type=\"ReadCard&#0;\"/>",
                    "",
                    {"Attribute type holds a NUL character."},
                    false},
        // Line and paragraph separators and direction overrides, raw and as
        // references, are written out; so is a typed backslash, so that a
        // typed "\n" and a real line break read back apart.
        HostileCase{"SeparatorsAndOverridesInGuestName",
                    Issue([](IssueRequest& r) {
                        r.GuestName = "Eve\u2028A\u2029B\u202EC\u2066D\u200FE\u0085F&#x2028;";
                    }).Xml(),
                    Issue([](IssueRequest& r) {
                        r.GuestName = "Eve\\u2028A\\u2029B\\u202eC\\u2066D\\u200fE\\u0085F&#x2028;";
                    }).Xml(),
                    Issued, IssuedLines, true},
        HostileCase{
            "TypedLineBreakInGuestName",
            Issue([](IssueRequest& r) { r.GuestName = "Eve\\r\\n2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issue([](IssueRequest& r) { r.GuestName = "Eve\\\\r\\\\n2016-12-17 10:00:00 发卡成功"; }).Xml(),
            Issued, IssuedLines, true},
        Undecodable("OverlongLetterInType", "<DoorRequest type=\"Read\xC1\x83"
                                            "ard\"/>"),
        Undecodable("OverlongMarkup", "\xC0\xBC"
                                      "DoorRequest type=\"ReadCard\"/\xC0\xBE"),
        Undecodable("OverlongNulInGuestName",
                    Issue([](IssueRequest& r) { r.GuestName = "Eve\xC0\x80"; }).Xml()),
        Undecodable("OverlongThreeByteForm",
                    Issue([](IssueRequest& r) { r.GuestName = "\xE0\x80\xBC"; }).Xml()),
        Undecodable("ContinuationByteAsLead", Issue([](IssueRequest& r) { r.GuestName = "Eve\x80"; }).Xml()),
        Undecodable("LeadByteF5", Issue([](IssueRequest& r) { r.GuestName = "\xF5\x80\x80\x80"; }).Xml()),
        Undecodable("LeadByteFF", Issue([](IssueRequest& r) { r.GuestName = "Eve\xFF"; }).Xml()),
        Undecodable("BeyondTheLastCharacter",
                    Issue([](IssueRequest& r) { r.GuestName = "\xF4\x90\x80\x80"; }).Xml()),
        HostileCase{"CheckOutBeforeCheckIn",
                    Issue([](IssueRequest& r) { r.CheckOutDate = "2016-03-20"; }).Xml(),
                    Issue([](IssueRequest& r) { r.CheckOutDate = "2016-03-20"; }).Xml(), Refused,
                    RefusedLines(EndNotAfterStart), false},
        HostileCase{"CheckOutAtCheckIn", Issue([](IssueRequest& r) {
                                             r.CheckOutDate = "2016-03-23";
                                             r.CheckOutTime = "22:00:30";
                                         }).Xml(),
                    Issue([](IssueRequest& r) {
                        r.CheckOutDate = "2016-03-23";
                        r.CheckOutTime = "22:00:30";
                    }).Xml(),
                    Refused, RefusedLines(EndNotAfterStart), false},
        HostileCase{"CheckInInYearOne", Issue([](IssueRequest& r) { r.CheckInDate = "0001-01-01"; }).Xml(),
                    Issue([](IssueRequest& r) { r.CheckInDate = "0001-01-01"; }).Xml(), Refused,
                    RefusedLines(CardCannotHold), false},
        HostileCase{"StayInYear9999", Issue([](IssueRequest& r) {
                                          r.CheckInDate = "9999-12-30";
                                          r.CheckOutDate = "9999-12-31";
                                      }).Xml(),
                    Issue([](IssueRequest& r) {
                        r.CheckInDate = "9999-12-30";
                        r.CheckOutDate = "9999-12-31";
                    }).Xml(),
                    Refused, RefusedLines(CardCannotHold), false},
        HostileCase{"CheckOutInYear2100", Issue([](IssueRequest& r) { r.CheckOutDate = "2100-01-01"; }).Xml(),
                    Issue([](IssueRequest& r) { r.CheckOutDate = "2100-01-01"; }).Xml(), Refused,
                    RefusedLines(CardCannotHold), false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// What the operator's window would hear, from any connection thread.
class TActivityRecorder : public TActivityListener {
public:
    void RequestFinished(const TRequestActivity& activity) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(activity);
    }

    std::vector<TRequestActivity> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<TRequestActivity> requests_;
};

TEST_F(LoopbackTest, EveryFinishedRequestIsHeardOnceFromItsOwnThread) {
    TActivityRecorder window;
    activity_ = &window;
    Serve();
    constexpr int Clients = 12;
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] {
            IssueRequest request = EveningIssue();
            request.RoomCode = std::to_string(10 + i);
            const std::string text = i % 3 == 0   ? request.Xml()
                                     : i % 3 == 1 ? roadtest::ReadCardXml
                                                  : "<DoorRequest type=\"IssueCard\"/>";
            try {
                PmsClient client(Port());
                client.SendRequest(text);
                client.ReadFrame();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // A connection that sends nothing is no request.
    { PmsClient idle(Port()); }
    FinishedLog();

    const std::vector<TRequestActivity> heard = window.Requests();
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(Clients));
    int issued = 0, read = 0, unanswered = 0;
    for (const TRequestActivity& a : heard) {
        SCOPED_TRACE(a.Operation + " " + a.Room);
        EXPECT_TRUE(a.Peer.starts_with("127.0.0.1:")) << a.Peer;
        EXPECT_GT(a.Time, 0);
        if (a.Operation == "ReadCard") {
            ++read;
            EXPECT_EQ(a.Result, TRequestResult::Succeeded);
        } else if (a.Result == TRequestResult::NoAnswer) {
            ++unanswered;
            EXPECT_EQ(a.Operation, "IssueCard");
            EXPECT_EQ(a.ErrorText, "IssueCard request has 0 elements, 11 required");
        } else {
            ++issued;
            EXPECT_EQ(a.Result, TRequestResult::Succeeded);
            ASSERT_EQ(a.Room.size(), 6u);
            EXPECT_EQ(a.CardNo, 2016032322000001 * 100 + std::stoi(a.Room.substr(4)));
        }
    }
    EXPECT_EQ(issued, Clients / 3);
    EXPECT_EQ(read, Clients / 3);
    EXPECT_EQ(unanswered, Clients / 3);
}

TEST_F(LoopbackTest, EncoderGoneGivesTheLibrarysReasonToTheRequestAndTheState) {
    TActivityRecorder window;
    activity_ = &window;
    Serve();
    encoder_.Stop();
    EXPECT_EQ(Request(roadtest::ReadCardXml), Answer("500", "读卡失败", 0));
    FinishedLog();
    const std::vector<TRequestActivity> heard = window.Requests();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].Result, TRequestResult::Failed);
    EXPECT_FALSE(heard[0].ErrorText.empty());
    EXPECT_NE(heard[0].ErrorText, "读卡失败");
    EXPECT_EQ(heard[0].ErrorText, CurrentEncoderState().ErrorText);
    EXPECT_TRUE(CurrentEncoderState().Open);
}

} // namespace
