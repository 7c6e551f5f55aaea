// FIAS key records over loopback: a PMS's link, the FIAS listener in this
// process, the door-lock driver on the encoder emulator, and Client.mdb in
// the program directory.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "doorlock/CardJournalUnit.h"
#include "doorlock/CardJournalWriterUnit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "request/ActivityUnit.h"
#include "server/FiasServerUnit.h"
#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/RecordingDoorlock.h"
#include "support/RoadTestSupport.h"

namespace {

using roadtest::QueryRows;
using roadtest::Row;
using roadtest::StampOf;
using Lines = std::vector<std::string>;
using Rooms = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// The PMS's side of a FIAS link.
class FiasLink {
public:
    explicit FiasLink(uint16_t port, const std::string& source = "") {
        connected_ = client_.Connect(port, source);
    }

    bool Connected() const { return connected_; }
    // The next record that came, without its STX and ETX; "<closed>" when the
    // link ended first.
    std::string Next() {
        const std::string frame = client_.ReadFrame('\x03', 20s);
        if (frame.empty()) {
            return "<closed>";
        }
        if (frame.size() < 2 || frame.front() != '\x02' || frame.back() != '\x03') {
            return "<no record: " + frame + ">";
        }
        return frame.substr(1, frame.size() - 2);
    }
    // The records a link opens with.
    Lines Opening() {
        Lines records;
        for (int i = 0; i < 6; ++i) {
            records.push_back(Next());
        }
        return records;
    }
    void Send(const std::string& record) { SendBytes("\x02" + record + "\x03"); }
    void SendBytes(const std::string& bytes) { ASSERT_TRUE(client_.Send(bytes)); }
    std::string Ask(const std::string& record) {
        Send(record);
        return Next();
    }
    std::string ReadToEnd() { return client_.ReadToEnd(20s); }
    bool ServerCloses() { return client_.ServerCloses(20s); }

private:
    testsupport::PmsClient client_;
    bool connected_ = false;
};

// A record to send, field by field.
struct Record {
    std::string Type;
    std::vector<std::pair<std::string, std::string>> Fields;

    Record With(const std::string& id, const std::string& value) const {
        Record changed = *this;
        const auto at = std::find_if(changed.Fields.begin(), changed.Fields.end(),
                                     [&](const auto& field) { return field.first == id; });
        if (at == changed.Fields.end()) {
            changed.Fields.emplace_back(id, value);
        } else {
            at->second = value;
        }
        return changed;
    }
    Record Without(const std::string& id) const {
        Record changed = *this;
        std::erase_if(changed.Fields, [&](const auto& field) { return field.first == id; });
        return changed;
    }
    std::string Text() const {
        std::string text = Type + "|";
        for (const auto& [id, value] : Fields) {
            text += id + value + "|";
        }
        return text;
    }
};

// A new key for room 101 from 2016-03-23 22:00 (the fixture's now) to the 25th at noon.
Record KeyRequest() {
    return {"KR",
            {{"K#", "1"},
             {"KC", "1"},
             {"KT", "N"},
             {"RN", "101"},
             {"WS", "FO1"},
             {"DA", "160323"},
             {"TI", "220000"},
             {"G#", "16400"},
             {"GN", "张三"},
             {"GA", "160323"},
             {"GD", "160325"},
             {"DT", "12:00"}}};
}

Record KeyDelete() {
    return {"KD",
            {{"KC", "1"}, {"RN", "101"}, {"WS", "FO1"}, {"DA", "160323"}, {"TI", "220000"}, {"G#", "16400"}}};
}

// The KA to a request of KeyRequest's or KeyDelete's: its status and text,
// the request's own fields, the card number when one is given.
std::string KeyAnswer(const std::string& status, const std::string& text, const std::string& cardNo = "",
                      const std::string& coder = "1") {
    return "KA|AS" + status + "|CT" + text + "|KC" + coder + "|WSFO1|DA160323|TI220000|G#16400|" +
           (cardNo.empty() ? "" : "$2" + cardNo + "|");
}

// A card whose every sector was written blank (16 sectors of 76 bytes).
const std::string Erased(16 * 76, '\0');

const Lines Opening = {
    "LS|DA160323|TI220000|",
    "LD|DA160323|TI220000|V#" + std::string(buildconfig::Version) + "|IFDL|",
    "LR|RIKR|FLK#KCKTRNWSDADTG#GNGAGDTIKO|",
    "LR|RIKD|FLKCRNWSDATIG#|",
    "LR|RIKA|FLASCTKCWSDATIG#$2|",
    "LA|DA160323|TI220000|",
};

// The log lines of one record and its answer.
Lines Envelope(const std::string& record, const Lines& operation, const std::string& answer) {
    Lines lines{"收到消息: ", "\t" + record, "执行操作->"};
    lines.insert(lines.end(), operation.begin(), operation.end());
    lines.push_back("返回数据:" + answer);
    lines.push_back("完成一次操作");
    return lines;
}

// An encoder of its own: emulator, lock settings, driver and service.
struct Encoder {
    Encoder(const std::string& iniPath, const asio::any_io_executor& devices, TDoorlockRecordManager* store,
            const TSysOption* settings)
        : option(iniPath), driver(&option) {
        option.PortName = emulator.LinkPath();
        option.Sector = 0;
        service = std::make_unique<TDoorlockService>(devices, &driver, store, settings);
        TOperationNotes notes;
        opened = service->OpenPort(notes);
    }
    ~Encoder() {
        TOperationNotes notes;
        service->ClosePort(notes);
    }

    testsupport::Emulator emulator;
    TOption option;
    TStrevan driver;
    std::unique_ptr<TDoorlockService> service;
    bool opened = false;
};

class FiasLoopbackTest : public roadtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        UseStore();
        encoder_ = std::make_unique<Encoder>(dir_.File("Option.ini"), devices_.get_executor(), store_.get(),
                                             &sysOption_);
        ASSERT_TRUE(encoder_->opened);
        Serve();
        ClearLog();
    }

    void TearDown() override {
        try {
            if (server_) {
                server_->Stop();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        server_.reset();
        second_.reset();
        encoder_.reset();
        journal_.reset();
        RoadFixture::TearDown();
    }

    // A listener of its own over the encoders (none: the first as key coder
    // 1) and the room map, with the settings as they are by now, telling
    // window of each key record.
    void Serve(std::vector<TFiasEncoder> encoders = {}, Rooms rooms = {},
               TActivityListener* window = nullptr) {
        if (server_) {
            server_->Stop();
        }
        if (encoders.empty()) {
            encoders.push_back({"1", *encoder_->service});
        }
        sysOption_.FiasRooms = std::move(rooms);
        server_ = std::make_unique<TFiasServer>(std::move(encoders), &sysOption_, Log(), window);
        server_->Start(0);
    }
    uint16_t Port() const { return server_->Port(); }

    // A link with its opening read.
    std::unique_ptr<FiasLink> Link() {
        auto link = std::make_unique<FiasLink>(Port());
        EXPECT_EQ(link->Opening(), Opening);
        return link;
    }

    // The log once every link has ended.
    Lines FinishedLog() {
        server_->Stop();
        return LogLines();
    }

    // A card written straight through the driver, as the test dialog would.
    void WriteCard() {
        int64_t cardNo = 0;
        TOperationNotes notes;
        const platform::TDateTime start = platform::EncodeDateTime(2016, 3, 23, 20, 0, 0);
        ASSERT_TRUE(encoder_->driver.IssueCard(notes, "", "00", "01", "01", "Test", start, start, start + 1,
                                               start + 1, false, cardNo));
    }

    std::vector<Row> IssueRecords() {
        return QueryRows(DbPath(), "select RegisterId, CardNo, RoomNo, IsCopy, GuestName, LastCheckInTime, "
                                   "CheckInTime, CheckOutTime from T_IssueCardRecord order by RowId");
    }

    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<Encoder> second_;
    std::unique_ptr<TFiasServer> server_;
    std::unique_ptr<TCardJournalWriter> journal_;
};

TEST_F(FiasLoopbackTest, TheLinkOpensWithItsRecordsIsKeptAliveAndEndsWithLE) {
    const std::unique_ptr<FiasLink> link = Link();
    SetNow(platform::EncodeDateTime(2016, 3, 23, 22, 5, 30));
    EXPECT_EQ(link->Ask("LS|DA160323|TI220529|"), "LA|DA160323|TI220530|");
    // The PMS's own link records, and a record this side does not serve, get
    // no answer: the next record to come answers the KD after them.
    link->Send("LA|DA160323|TI220530|");
    link->Send("LD|DA160323|TI220530|V#5.2|IFPMS|");
    link->Send("LR|RIGI|FLRNG#GN|");
    link->Send("GI|RN101|G#16400|");
    EXPECT_EQ(link->Ask("KD|KC9|WSFO1|"), "KA|ASUR|CTUnknown key coder '9'|KC9|WSFO1|");
    EXPECT_EQ(link->Ask("LS|"), "LA|DA160323|TI220530|");
    link->Send("LE|DA160323|TI220531|");
    EXPECT_TRUE(link->ServerCloses());

    EXPECT_EQ(FinishedLog(), (Lines{"收到消息: ",
                                    "\tLS|DA160323|TI220529|",
                                    "返回数据:LA|DA160323|TI220530|",
                                    "完成一次操作",
                                    "收到消息: ",
                                    "\tLA|DA160323|TI220530|",
                                    "收到消息: ",
                                    "\tLD|DA160323|TI220530|V#5.2|IFPMS|",
                                    "收到消息: ",
                                    "\tLR|RIGI|FLRNG#GN|",
                                    "收到消息: ",
                                    "\tGI|RN101|G#16400|",
                                    "FIAS record type GI is not served; no answer.",
                                    "收到消息: ",
                                    "\tKD|KC9|WSFO1|",
                                    "执行操作->",
                                    "Unknown key coder '9'",
                                    "注销卡失败",
                                    "返回数据:KA|ASUR|CTUnknown key coder '9'|KC9|WSFO1|",
                                    "完成一次操作",
                                    "收到消息: ",
                                    "\tLS|",
                                    "返回数据:LA|DA160323|TI220530|",
                                    "完成一次操作",
                                    "收到消息: ",
                                    "\tLE|DA160323|TI220531|"}));
}

TEST_F(FiasLoopbackTest, ADuplicateKeyStartsWithTheRoomsLastNewKey) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const std::unique_ptr<FiasLink> link = Link();
    const std::string request = KeyRequest().Text();
    const std::string answer = KeyAnswer("OK", "OK", "201603232200000101");
    EXPECT_EQ(link->Ask(request), answer);

    // The next morning, another workstation asks for a copy.
    SetNow(platform::EncodeDateTime(2016, 3, 24, 8, 15, 0));
    EXPECT_EQ(
        link->Ask(
            KeyRequest().With("KT", "D").With("WS", "FO2").With("DA", "160324").With("TI", "081500").Text()),
        "KA|ASOK|CTOK|KC1|WSFO2|DA160324|TI081500|G#16400|$2201603232200000101|");

    const std::vector<Row> records = IssueRecords();
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ((Row{records[i].begin(), records[i].begin() + 5}),
                  (Row{"16400", "201603232200000101", "000101", i == 0 ? "0" : "1", "张三"}));
        EXPECT_EQ(StampOf(records[i][5]), "2016-03-23 22:00:00");
    }
    const std::vector<Row> rooms = QueryRows(DbPath(), "select RoomNo, LastCheckInTime from T_Room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(StampOf(rooms[0][1]), "2016-03-23 22:00:00") << "a copy does not change it";

    const Lines log = FinishedLog();
    const Lines first(log.begin(), log.begin() + 8);
    EXPECT_EQ(first,
              Envelope(request, {"发卡成功,卡号为:201603232200000101", "新建房间000101", "房间(101)发卡成功"},
                       answer));
}

TEST_F(FiasLoopbackTest, TwoKeysAreTheFirstAsAskedAndACopyWithOneAnswer) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const std::unique_ptr<FiasLink> link = Link();
    const std::string request = KeyRequest().With("K#", "2").Text();
    const std::string answer = KeyAnswer("OK", "OK", "201603232200000101");
    EXPECT_EQ(link->Ask(request), answer);
    EXPECT_EQ(link->Ask("LS|"), "LA|DA160323|TI220000|") << "one answer only";

    const std::vector<Row> records = IssueRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][3], "0");
    EXPECT_EQ(records[1][3], "1");
    EXPECT_EQ(records[0][5], records[1][5]);
    const Lines log = FinishedLog();
    EXPECT_EQ(Lines(log.begin(), log.begin() + 9),
              Envelope(request,
                       {"发卡成功,卡号为:201603232200000101", "新建房间000101",
                        "发卡成功,卡号为:201603232200000101", "房间(101)发卡成功"},
                       answer));
}

TEST_F(FiasLoopbackTest, AKeyThatFailsAmongSeveralStopsTheRestAndSaysHowManyWereMade) {
    testsupport::RecordingDoorlock driver;
    driver.cardNo = 201603232200000101;
    driver.deviceError = "发卡器上没有卡";
    driver.duringIssue = [&] { driver.issueResult = driver.issues.size() < 2; };
    TDoorlockService service(devices_.get_executor(), &driver, nullptr, &sysOption_);
    Serve({{"1", service}});
    const std::unique_ptr<FiasLink> link = Link();
    EXPECT_EQ(link->Ask(KeyRequest().With("K#", "3").Text()),
              KeyAnswer("RY", "1 of 3 keys made: 发卡器上没有卡"));
    ASSERT_EQ(driver.issues.size(), 2u);
    EXPECT_FALSE(driver.issues[0].IsCopy);
    EXPECT_TRUE(driver.issues[1].IsCopy);
    server_->Stop();
}

// A record is on record before its key is made, as the XML requests are;
// the key's lines follow, each with the moment it was made.
TEST_F(FiasLoopbackTest, TheRecordIsLoggedBeforeItsKeyIsMadeAndEachLineKeepsItsMoment) {
    testsupport::RecordingDoorlock driver;
    Lines duringIssue;
    driver.duringIssue = [&] {
        duringIssue = LogLines();
        SetNow(platform::EncodeDateTime(2016, 3, 23, 22, 0, 7));
    };
    TDoorlockService service(devices_.get_executor(), &driver, nullptr, &sysOption_);
    Serve({{"1", service}});
    const std::unique_ptr<FiasLink> link = Link();
    const std::string request = KeyRequest().Text();
    const std::string answer = KeyAnswer("OK", "OK", "201603232200000101");
    EXPECT_EQ(link->Ask(request), answer);
    EXPECT_EQ(duringIssue, (Lines{"收到消息: ", "\t" + request}));
    // The link ends before the listener stops, so no closing of the
    // server's joins the log.
    link->Send("LE|");
    EXPECT_TRUE(link->ServerCloses());
    server_->Stop();
    EXPECT_EQ(testsupport::GetFile(logFile_.FileName), "2016-03-23 22:00:00 收到消息: \r\n\t" + request +
                                                           "\r\n"
                                                           "2016-03-23 22:00:00 执行操作->\r\n"
                                                           "2016-03-23 22:00:07 房间(101)发卡成功\r\n"
                                                           "2016-03-23 22:00:07 返回数据:" +
                                                           answer +
                                                           "\r\n"
                                                           "2016-03-23 22:00:07 完成一次操作\r\n"
                                                           "2016-03-23 22:00:07 收到消息: \r\n\tLE|\r\n");
}

TEST_F(FiasLoopbackTest, KeyCoderChoosesTheEncoder) {
    second_ = std::make_unique<Encoder>(dir_.File("second.ini"), devices_.get_executor(), store_.get(),
                                        &sysOption_);
    ASSERT_TRUE(second_->opened);
    Serve({{"1", *encoder_->service}, {"2", *second_->service}});
    const std::unique_ptr<FiasLink> link = Link();
    const std::string blank = encoder_->emulator.CardImage();

    EXPECT_EQ(link->Ask(KeyRequest().With("KC", "2").Text()),
              KeyAnswer("OK", "OK", "201603232200000101", "2"));
    EXPECT_EQ(encoder_->emulator.CardImage(), blank) << "the first encoder's card";
    EXPECT_NE(second_->emulator.CardImage(), blank) << "the second encoder's card";

    // A coder that is none of them touches no card.
    const std::string written = second_->emulator.CardImage();
    EXPECT_EQ(link->Ask(KeyRequest().With("KC", "3").Text()),
              KeyAnswer("UR", "Unknown key coder '3'", "", "3"));
    EXPECT_EQ(link->Ask(KeyDelete().With("KC", "3").Text()),
              KeyAnswer("UR", "Unknown key coder '3'", "", "3"));
    EXPECT_EQ(encoder_->emulator.CardImage(), blank);
    EXPECT_EQ(second_->emulator.CardImage(), written);

    // Without KC the first encoder serves.
    EXPECT_EQ(link->Ask(KeyRequest().Without("KC").Text()),
              "KA|ASOK|CTOK|WSFO1|DA160323|TI220000|G#16400|$2201603232200000101|");
    EXPECT_NE(encoder_->emulator.CardImage(), blank);

    const std::string firstCard = encoder_->emulator.CardImage();
    EXPECT_EQ(link->Ask(KeyDelete().With("KC", "2").Text()), KeyAnswer("OK", "OK", "", "2"));
    EXPECT_EQ(second_->emulator.CardImage(), Erased);
    EXPECT_EQ(encoder_->emulator.CardImage(), firstCard);
}

TEST_F(FiasLoopbackTest, RoomNumbersGoThroughTheMapOrTheDefaultRuleOrAreRefused) {
    sysOption_.SaveDoorlockRecord = true;
    Serve({}, {{"206", "01,05,09"}, {"300", "3,0,0"}});
    const std::unique_ptr<FiasLink> link = Link();
    const struct {
        const char* number;
        std::string answer;
        const char* roomNo; // of the issue record; none when refused
    } cases[] = {
        {"206", KeyAnswer("OK", "OK", "201603232200010509"), "010509"},
        {"1207", KeyAnswer("OK", "OK", "201603232200001207"), "001207"},
        {"305", KeyAnswer("OK", "OK", "201603232200000305"), "000305"},
        {"12A",
         KeyAnswer("UR",
                   "Room '12A' is not in [FiasRooms] and not a floor and a room of three or four digits"),
         nullptr},
        {"300", KeyAnswer("UR", "The [FiasRooms] entry of room '300' is not Building,Floor,Room"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string before = encoder_->emulator.CardImage();
        const std::size_t records = IssueRecords().size();
        EXPECT_EQ(link->Ask(KeyRequest().With("RN", c.number).Text()), c.answer);
        if (c.roomNo != nullptr) {
            ASSERT_EQ(IssueRecords().size(), records + 1);
            EXPECT_EQ(IssueRecords().back()[2], c.roomNo);
        } else {
            EXPECT_EQ(IssueRecords().size(), records);
            EXPECT_EQ(encoder_->emulator.CardImage(), before);
        }
    }
    const Lines log = FinishedLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "房间(12A)发卡失败"), 1);
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "FiasRooms entry '300=3,0,0' is not Building,Floor,Room codes of two digits; key records "
                  "for it are refused."),
        log.end());
}

TEST_F(FiasLoopbackTest, ArrivalAndDepartureFollowTheRequestThenTheDelays) {
    sysOption_.SaveDoorlockRecord = true;
    sysOption_.DelayMinutes = 30;
    sysOption_.DelayMinutes2 = 60;
    const std::unique_ptr<FiasLink> link = Link();
    const struct {
        const char* what;
        Record request;
        const char* checkIn;  // less DelayMinutes
        const char* checkOut; // plus DelayMinutes2
    } cases[] = {
        {"arriving today, at the request's time", KeyRequest().With("TI", "141500").With("DT", "11:00"),
         "2016-03-23 13:45:00", "2016-03-25 12:00:00"},
        {"arriving another day, from its start; noon without DT",
         KeyRequest().With("GA", "160324").With("TI", "141500").Without("DT"), "2016-03-23 23:30:00",
         "2016-03-25 13:00:00"},
        {"no request date: from the day's start", KeyRequest().Without("DA").With("DT", "1830"),
         "2016-03-22 23:30:00", "2016-03-25 19:30:00"},
        {"no request time: from the day's start", KeyRequest().Without("TI").With("DT", "183015"),
         "2016-03-22 23:30:00", "2016-03-25 19:30:15"},
        {"hh:mm:ss", KeyRequest().With("TI", "1415").With("DT", "18:30:15"), "2016-03-23 13:45:00",
         "2016-03-25 19:30:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = link->Ask(c.request.Text());
        EXPECT_EQ(answer.substr(0, 13), "KA|ASOK|CTOK|") << answer;
        const Row record = IssueRecords().back();
        EXPECT_EQ(StampOf(record[6]), c.checkIn);
        EXPECT_EQ(StampOf(record[7]), c.checkOut);
    }
}

TEST_F(FiasLoopbackTest, RequestsThatCannotBeCarriedOutAreRefusedAndTouchNothing) {
    sysOption_.UseNativeDoorlockDb = true;
    sysOption_.SaveDoorlockRecord = true;
    const std::unique_ptr<FiasLink> link = Link();
    const std::string blank = encoder_->emulator.CardImage();
    const struct {
        Record request;
        const char* why;
    } cases[] = {
        {KeyRequest().With("GA", "160230"), "GA '160230' is not a date (yymmdd)"},
        {KeyRequest().Without("GD"), "No GD (yymmdd)"},
        {KeyRequest().With("DA", "2016-03-23"), "DA '2016-03-23' is not a date (yymmdd)"},
        {KeyRequest().With("DT", "25:00"), "DT '25:00' is not a time (hh:mm or hhmmss)"},
        {KeyRequest().With("TI", "22h00"), "TI '22h00' is not a time (hh:mm or hhmmss)"},
        {KeyRequest().With("DT", "1:30"), "DT '1:30' is not a time (hh:mm or hhmmss)"},
        {KeyRequest().With("GD", "160323").With("DT", "21:00"),
         "The departure (GD, DT) is not after the arrival (GA, TI)"},
        {KeyRequest().With("KT", "X"), "KT 'X' is neither N (new) nor D (duplicate)"},
        {KeyRequest().Without("KT"), "KT '' is neither N (new) nor D (duplicate)"},
        {KeyRequest().With("K#", "0"), "K# '0' is not a number of keys from 1 to 99"},
        {KeyRequest().With("K#", "100"), "K# '100' is not a number of keys from 1 to 99"},
        {KeyRequest().Without("RN"),
         "Room '' is not in [FiasRooms] and not a floor and a room of three or four digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.Text());
        const std::string answer = link->Ask(c.request.Text());
        const Record sent = c.request;
        std::string expected = "KA|ASUR|CT" + std::string(c.why) + "|";
        for (const char* id : {"KC", "WS", "DA", "TI", "G#"}) {
            for (const auto& [field, value] : sent.Fields) {
                if (field == id) {
                    expected += field + value + "|";
                }
            }
        }
        EXPECT_EQ(answer, expected);
    }
    EXPECT_EQ(encoder_->emulator.CardImage(), blank);
    EXPECT_TRUE(QueryRows(DbPath(), "select * from T_Room").empty());
    EXPECT_TRUE(IssueRecords().empty());
}

TEST_F(FiasLoopbackTest, KeyDeleteErasesTheCardAndEncoderFailuresAskForARetry) {
    WriteCard();
    const std::unique_ptr<FiasLink> link = Link();
    const std::string request = KeyDelete().Text();
    EXPECT_EQ(link->Ask(request), KeyAnswer("OK", "OK"));
    EXPECT_EQ(encoder_->emulator.CardImage(), Erased) << "erased";

    encoder_->emulator.RemoveCard();
    EXPECT_EQ(link->Ask(request), KeyAnswer("RY", "No key deleted: 发卡器上没有卡"));
    EXPECT_EQ(link->Ask(KeyRequest().Text()), KeyAnswer("RY", "No key made: 发卡器上没有卡"));
    // Without the device's text, the driver's own reason: a new key starts
    // now, after this stay ended.
    encoder_->emulator.PutBlankCard();
    sysOption_.UseNativeDoorlockDb = true;
    EXPECT_EQ(link->Ask(KeyRequest().With("GA", "160320").With("GD", "160322").Text()),
              KeyAnswer("RY", "No key made: 发卡失败：有效期无效：结束时间不在开始时间之后"));
    EXPECT_EQ(encoder_->emulator.CardImage(), "");

    const Lines log = FinishedLog();
    EXPECT_EQ(Lines(log.begin(), log.begin() + 8),
              Envelope(request, {"注销卡成功", "成功！", "注销卡成功"}, KeyAnswer("OK", "OK")));
    EXPECT_EQ(Lines(log.begin() + 8, log.begin() + 15),
              Envelope(request, {"注销卡失败：发卡器上没有卡", "注销卡失败"},
                       KeyAnswer("RY", "No key deleted: 发卡器上没有卡")));
}

// Every card a key record has an encoder write or erase leaves its row in
// the card journal, naming FIAS, the link's peer and the record's WS as who
// asked; a record refused before it reaches an encoder leaves none.
TEST_F(FiasLoopbackTest, TheCardJournalNamesFiasThePeerAndTheRecordsWorkstation) {
    journal_ = std::make_unique<TCardJournalWriter>(store_->ConnectionString,
                                                    TDoorlockRecordManager::DefaultTimeoutMs, 365, Log());
    store_->StartJournal(*journal_);
    const std::unique_ptr<FiasLink> link = Link();
    EXPECT_EQ(link->Ask(KeyRequest().With("K#", "2").Text()), KeyAnswer("OK", "OK", "201603232200000101"));
    EXPECT_EQ(link->Ask(KeyDelete().With("WS", "FO2").Text()),
              "KA|ASOK|CTOK|KC1|WSFO2|DA160323|TI220000|G#16400|");
    encoder_->emulator.RemoveCard();
    EXPECT_EQ(link->Ask(KeyRequest().With("KT", "D").Text()), KeyAnswer("RY", "No key made: 发卡器上没有卡"));
    EXPECT_EQ(link->Ask(KeyRequest().With("KC", "3").Text()),
              KeyAnswer("UR", "Unknown key coder '3'", "", "3"));
    server_->Stop();

    const struct {
        const char* operation;
        const char* workstation;
        const char* roomNo;
        const char* cardNo;
        const char* guest;
        const char* result;
        const char* reason;
    } expected[] = {
        // Newest first.
        {"Copy", "FO1", "000101", "0", "张三", "500", "发卡器上没有卡"},
        {"Erase", "FO2", "", "0", "", "200", ""},
        {"Copy", "FO1", "000101", "201603232200000101", "张三", "200", ""},
        {"New", "FO1", "000101", "201603232200000101", "张三", "200", ""},
    };
    const std::vector<TCardJournalEntry> rows = store_->ReadJournal({});
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const TCardJournalEntry& row = rows[i];
        EXPECT_EQ(row.OperationTime, platform::EncodeDateTime(2016, 3, 23, 22, 0, 0));
        EXPECT_EQ(row.Interface, "FIAS");
        EXPECT_EQ(row.Peer.substr(0, 10), "127.0.0.1:");
        EXPECT_EQ(row.Peer, rows[0].Peer) << "one link";
        EXPECT_EQ(row.Encoder, "1");
        EXPECT_EQ(row.Operation, expected[i].operation);
        EXPECT_EQ(row.Workstation, expected[i].workstation);
        EXPECT_EQ(row.RoomNo, expected[i].roomNo);
        EXPECT_EQ(row.CardNo, expected[i].cardNo);
        EXPECT_EQ(row.GuestName, expected[i].guest);
        EXPECT_EQ(row.ResultCode, expected[i].result);
        EXPECT_EQ(row.Reason, expected[i].reason);
    }
}

TEST_F(FiasLoopbackTest, NoiseCutRecordsAndUnreadableRecordsLeaveTheLinkServing) {
    const std::unique_ptr<FiasLink> link = Link();
    const std::string blank = encoder_->emulator.CardImage();
    // A key request cut off by line noise and the next record's STX.
    link->SendBytes("\x02KR|K#1|KC");
    link->SendBytes("line\r\nnoise\x02LS|DA160323|TI220000|\x03");
    EXPECT_EQ(link->Next(), "LA|DA160323|TI220000|");
    // Noise up to an ETX, a link record that cannot be read and one far too
    // long get no answer; the next record is served.
    link->SendBytes("garbage\x03");
    link->Send("L|");
    link->SendBytes(std::string(20000, 'x') + "\x03");
    EXPECT_EQ(link->Ask("LS|"), "LA|DA160323|TI220000|");
    // A key record that cannot be read is answered, since the PMS waits.
    EXPECT_EQ(link->Ask("KR|KC1|WSFO1|X|RN101|"),
              "KA|ASUR|CTFIAS record KR has a field 'X' without a field id|KC1|WSFO1|");
    EXPECT_EQ(encoder_->emulator.CardImage(), blank);

    const Lines log = FinishedLog();
    for (const char* line : {"Passed over before a FIAS record: \\x02KR|K#1|KCline\\r\\nnoise",
                             "Passed over before a FIAS record: garbage",
                             "FIAS record 'L|' has no record type", "Max line length exceeded.",
                             "FIAS record KR has a field 'X' without a field id", "房间()发卡失败"}) {
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
    }
}

TEST_F(FiasLoopbackTest, AllowedPeersRefuseAFiasPeerBeforeTheLinkOpens) {
    sysOption_.AllowedPeers = "127.0.0.2";
    Serve();
    FiasLink refused(Port(), "127.0.0.1");
    ASSERT_TRUE(refused.Connected());
    EXPECT_EQ(refused.ReadToEnd(), "");
    FiasLink allowed(Port(), "127.0.0.2");
    ASSERT_TRUE(allowed.Connected());
    EXPECT_EQ(allowed.Opening(), Opening);
    const Lines log = FinishedLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Connection from 127.0.0.1 refused: not an allowed peer."),
              log.end());
}

class ActivityRecorder : public TActivityListener {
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

TEST_F(FiasLoopbackTest, KeyRecordsReachTheOperatorsWindowAndLinkRecordsDoNot) {
    ActivityRecorder window;
    Serve({}, {}, &window);
    const std::unique_ptr<FiasLink> link = Link();
    EXPECT_EQ(link->Ask("LS|"), "LA|DA160323|TI220000|");
    EXPECT_EQ(link->Ask(KeyRequest().Text()), KeyAnswer("OK", "OK", "201603232200000101"));
    EXPECT_EQ(link->Ask(KeyRequest().With("KC", "7").Text()),
              KeyAnswer("UR", "Unknown key coder '7'", "", "7"));
    server_->Stop();
    const std::vector<TRequestActivity> requests = window.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Operation, "KR");
    EXPECT_EQ(requests[0].Room, "101");
    EXPECT_EQ(requests[0].Result, TRequestResult::Succeeded);
    EXPECT_EQ(requests[0].CardNo, std::optional<int64_t>(201603232200000101));
    EXPECT_EQ(requests[0].Peer.substr(0, 10), "127.0.0.1:");
    EXPECT_EQ(requests[1].Result, TRequestResult::Failed);
    EXPECT_EQ(requests[1].ErrorText, "Unknown key coder '7'");
}

} // namespace
