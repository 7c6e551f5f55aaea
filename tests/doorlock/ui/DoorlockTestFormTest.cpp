#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "doorlock/CardJournalWriterUnit.h"
#include "doorlock/StrevanUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "support/Emulator.h"
#include "support/FormTestSupport.h"
#include "support/IssueStoreCases.h"
#include "support/PostgresServer.h"
#include "support/RoadTestSupport.h"

using namespace formtest;
using platform::EncodeDateTime;
using platform::FormatLogStamp;
using platform::TDateTime;

namespace {

const TDateTime Opened = EncodeDateTime(2016, 3, 23, 22, 0, 0);

class DoorlockTestFormTest : public TProgramFixture {
protected:
    void TearDown() override {
        DoorlockRecordManager = nullptr;
        store.reset();
        TProgramFixture::TearDown();
    }

    // Settings from the file text, the clock at Opened, the recording driver.
    void Prepare(const std::string& ini) {
        PutFile(IniPath(), ini);
        LoadSettings();
        SetNow(Opened);
        Doorlock = &driver;
        BindService();
    }

    // Client.mdb beside the program and the store on it.
    void UseStore() {
        DoorlockRecordManager = nullptr;
        store.reset();
        std::filesystem::remove(DbPath());
        roadtest::CreateClientDb(DbPath());
        store = std::make_unique<TDoorlockRecordManager>(ProgramDir());
        store->Open();
        DoorlockRecordManager = store.get();
        BindService();
    }

    std::string DbPath() const { return ProgramDir() + "Client.mdb"; }

    std::vector<roadtest::Row> Rooms() const {
        return roadtest::QueryRows(DbPath(), "select RoomNo, LastCheckInTime from T_Room order by RoomNo");
    }
    std::vector<roadtest::Row> Records() const {
        return roadtest::QueryRows(DbPath(), "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                             "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                             "from T_IssueCardRecord");
    }

    testsupport::RecordingDoorlock driver;
    std::unique_ptr<TDoorlockRecordManager> store;
};

TEST_F(DoorlockTestFormTest, TimeBoxesArePrefilledFromTheClockAndReadBackToTheSecond) {
    struct Case {
        TDateTime now;
        std::string checkIn, checkOut;
    };
    const std::vector<Case> cases = {
        {Opened, "2016-03-23 21:00:00", "2016-03-25 22:00:00"},
        {EncodeDateTime(2016, 12, 31, 0, 30, 59), "2016-12-30 23:30:59", "2017-01-02 00:30:59"},
        {EncodeDateTime(2016, 2, 28, 9, 5, 7), "2016-02-28 08:05:07", "2016-03-01 09:05:07"},
    };
    Prepare("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkIn);
        SetNow(c.now);
        TDoorlockTestForm form(*service, Log());
        EXPECT_EQ(Text(&form, "CheckInDateTimeTxt"), c.checkIn);
        EXPECT_EQ(Text(&form, "CheckOutDateTimeTxt"), c.checkOut);
        EXPECT_EQ(FormatLogStamp(platform::StrToDateTime(c.checkIn)), FormatLogStamp(c.now - 1.0 / 24));
        EXPECT_EQ(FormatLogStamp(platform::StrToDateTime(c.checkOut)), FormatLogStamp(c.now + 2));
    }
}

TEST_F(DoorlockTestFormTest, Design) {
    Prepare("");
    TDoorlockTestForm form(*service, Log());
    EXPECT_EQ(form.windowTitle().toStdString(), "测试");
    EXPECT_EQ(form.size(), QSize(599, 434));
    // The one encoder bound for the windows, nothing else to choose.
    auto* encoders = Find<QComboBox>(&form, "EncoderCmb");
    ASSERT_NE(encoders, nullptr);
    EXPECT_EQ(encoders->count(), 1);
    EXPECT_EQ(encoders->currentText().toStdString(), "1");
    EXPECT_FALSE(encoders->isEnabled());
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"OpenPortBtn", "打开串口"}, {"beepBtn", "Beep"},     {"ClosePortBtn", "关闭串口"},
        {"WriteCardBtn", "写卡"},    {"ReadCardBtn", "读卡"}, {"EraseCardBtn", "销卡"},
    };
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(Find<QPushButton>(&form, name)->text().toStdString(), caption) << name;
    const std::vector<std::pair<const char*, const char*>> edits = {
        {"RoomBuildingCodeTxt", "00"}, {"RoomFloorCodeTxt", "01"}, {"RoomNoTxt", "01"}, {"CardNoTxt", ""}};
    for (const auto& [name, text] : edits)
        EXPECT_EQ(Text(&form, name), text) << name;
    auto* copy = Find<QCheckBox>(&form, "IsCopyCheckBox");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text().toStdString(), "复制");
    EXPECT_FALSE(copy->isChecked());
    std::vector<std::string> labels;
    for (const QLabel* label : form.findChildren<QLabel*>())
        labels.push_back(label->text().toStdString());
    for (const char* label : {"发卡器：", "楼号:", "楼层:", "房号:", "起始时间：", "到", "卡号"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
}

TEST_F(DoorlockTestFormTest, SimpleButtonsCallTheDriverUnderTheOperationLock) {
    Prepare("");
    TDoorlockTestForm form(*service, Log());
    for (const char* button : {"OpenPortBtn", "beepBtn", "EraseCardBtn", "ClosePortBtn"})
        Click(&form, button);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"OpenPort", "Beep", "EraseCard", "ClosePort"}));
    EXPECT_TRUE(driver.alwaysLocked);
}

TEST_F(DoorlockTestFormTest, ReadShowsTheCardNumberOrZero) {
    Prepare("");
    TDoorlockTestForm form(*service, Log());
    driver.cardNo = 201603232100011;
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "201603232100011");
    driver.AnswerAll(false);
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "0");
    EXPECT_TRUE(driver.alwaysLocked);
}

class DoorlockTestFormStoreCaseTest : public DoorlockTestFormTest,
                                      public ::testing::WithParamInterface<issuecases::TStoreCase> {};

// The same table runs against a PMS request; the dialog shows nothing of
// the outcome.
TEST_P(DoorlockTestFormStoreCaseTest, WriteTakesItsStartTimeAndKeepsTheStoreByTheSettings) {
    const issuecases::TStoreCase& c = GetParam();
    Prepare(issuecases::SettingsIni(c));
    SetNow(issuecases::Now);
    if (c.fault == issuecases::TFault::GoneBefore) {
        store = std::make_unique<TDoorlockRecordManager>(ProgramDir());
        DoorlockRecordManager = store.get();
    } else {
        UseStore();
    }
    if (c.stored) {
        TOperationNotes notes;
        ASSERT_TRUE(store->AddRoom(notes, issuecases::RoomNo, issuecases::Earlier));
    }
    testsupport::RecordingDoorlock device;
    device.issueResult = c.written;
    device.cardNo = issuecases::CardNo;
    if (c.fault == issuecases::TFault::GoneDuringWrite) {
        device.duringIssue = [this] { std::filesystem::remove(DbPath()); };
    }
    Doorlock = &device;
    BindService();
    PutFile(LogPath(), "");

    TMessageRecorder boxes;
    TDoorlockTestForm form(*service, Log());
    Find<QCheckBox>(&form, "IsCopyCheckBox")->setChecked(c.copy);
    Click(&form, "WriteCardBtn");
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(Text(&form, "CardNoTxt"), "");

    issuecases::TObserved seen;
    seen.issues = device.issues;
    seen.lockedDuringIssue = device.alwaysLocked;
    seen.dbPath = DbPath();
    const std::string log = LogText();
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find("\r\n", at), log.size());
        seen.logLines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    const issuecases::TFront front{"", "Test", EncodeDateTime(2016, 3, 23, 21, 0, 0),
                                   EncodeDateTime(2016, 3, 25, 22, 0, 0)};
    issuecases::Check(c, front, seen);
}

INSTANTIATE_TEST_SUITE_P(Table, DoorlockTestFormStoreCaseTest, ::testing::ValuesIn(issuecases::StoreCases()),
                         [](const ::testing::TestParamInfo<issuecases::TStoreCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DoorlockTestFormTest, UnreadableTimeStopsTheWriteBeforeCardAndStore) {
    Prepare("[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n");
    UseStore();
    for (const char* box : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
        SCOPED_TRACE(box);
        TMessageRecorder boxes;
        TDoorlockTestForm form(*service, Log());
        form.show();
        Find<QCheckBox>(&form, "IsCopyCheckBox")->setChecked(true);
        SetText(&form, box, "2016/03/23 21:00:00");
        Click(&form, "WriteCardBtn");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].Text.find("'2016/03/23 21:00:00'"), std::string::npos)
            << boxes.messages[0].Text;
        EXPECT_EQ(boxes.messages[0].Icon, platform::ui::TMsgIcon::Error);
        EXPECT_TRUE(form.isVisible());
    }
    EXPECT_TRUE(driver.issues.empty());
    EXPECT_TRUE(Rooms().empty());
    EXPECT_TRUE(Records().empty());
}

TEST_F(DoorlockTestFormTest, DriverConversionErrorSkipsTheStoreUpdateAndTheRecord) {
    Prepare("[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n");
    UseStore();
    driver.issueError = "'0A' is not a valid integer value";
    TMessageRecorder boxes;
    TDoorlockTestForm form(*service, Log());
    form.show();
    SetText(&form, "RoomBuildingCodeTxt", "0A");
    Find<QCheckBox>(&form, "IsCopyCheckBox")->setChecked(true);
    Click(&form, "WriteCardBtn");
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Text, driver.issueError);
    EXPECT_TRUE(form.isVisible());
    // The copy had already added its room; nothing was recorded.
    ASSERT_EQ(Rooms().size(), 1u);
    EXPECT_EQ(Rooms()[0][0], "0A0101");
    EXPECT_TRUE(Records().empty());
    // The encoder is free again: the next operation runs.
    TOperationNotes notes;
    int64_t cardNo = 0;
    EXPECT_TRUE(service->ReadCard(cardNo, notes));
}

// The real driver on the encoder emulator.
TEST_F(DoorlockTestFormTest, EveryButtonWorksTheEncoder) {
    testsupport::Emulator encoder;
    Prepare("");
    Option->PortName = encoder.LinkPath();
    TStrevan strevan(Option);
    Doorlock = &strevan;
    BindService();
    TMessageRecorder boxes;
    TDoorlockTestForm form(*service, Log());
    form.show();

    Click(&form, "OpenPortBtn");
    Click(&form, "beepBtn");
    Click(&form, "WriteCardBtn");
    Click(&form, "ReadCardBtn");
    // The read number carries the plain building, floor and room numbers.
    EXPECT_EQ(Text(&form, "CardNoTxt"), "201603232100011");
    Click(&form, "EraseCardBtn");
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "0");
    encoder.RemoveCard();
    SetText(&form, "CardNoTxt", "");
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "0");
    Click(&form, "ClosePortBtn");
    Click(&form, "ClosePortBtn");
    EXPECT_TRUE(boxes.messages.empty());

    const std::string log = LogText();
    std::size_t at = 0;
    for (const char* line :
         {"接口加载成功", "发卡成功,卡号为:201603232100000101", "读卡成功,卡号为:201603232100011",
          "注销卡成功", "读卡成功,卡号为:0", "读卡失败：", "卸载接口成功", "卸载接口失败"}) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        if (at == std::string::npos)
            break;
    }
}

// Two encoders: the box chooses the one every button drives, and a further
// encoder's lines begin with its name.
TEST_F(DoorlockTestFormTest, EncoderBoxChoosesTheEncoderTheButtonsDrive) {
    testsupport::Emulator firstEncoder;
    testsupport::Emulator kioskEncoder;
    Prepare("");
    Option->PortName = firstEncoder.LinkPath();
    Option->Encoders.push_back(TEncoderOption{2, "Kiosk", 8887, kioskEncoder.LinkPath(), 0});
    TStrevan first(Option, 1);
    TStrevan kiosk(Option, 2);
    TDoorlockService firstService(devices.get_executor(), &first, nullptr, SysOption, {1, "1"});
    asio::thread_pool kioskDevice{1};
    TDoorlockService kioskService(kioskDevice.get_executor(), &kiosk, nullptr, SysOption, {2, "Kiosk"});
    const std::string blank = firstEncoder.CardImage();
    TMessageRecorder boxes;
    TDoorlockTestForm form({&firstService, &kioskService}, Log());
    form.show();
    auto* encoders = Find<QComboBox>(&form, "EncoderCmb");
    ASSERT_EQ(encoders->count(), 2);
    EXPECT_TRUE(encoders->isEnabled());
    EXPECT_EQ(encoders->itemText(1).toStdString(), "Kiosk");

    encoders->setCurrentIndex(1);
    SetText(&form, "RoomNoTxt", "07");
    for (const char* button : {"OpenPortBtn", "WriteCardBtn", "ReadCardBtn"})
        Click(&form, button);
    EXPECT_EQ(Text(&form, "CardNoTxt"), "201603232100017");
    EXPECT_EQ(firstEncoder.CardImage(), blank) << "the first encoder's card was written";
    EXPECT_NE(kioskEncoder.CardImage(), blank);
    Click(&form, "ClosePortBtn");

    encoders->setCurrentIndex(0);
    Click(&form, "OpenPortBtn");
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "0");
    Click(&form, "ClosePortBtn");
    EXPECT_TRUE(boxes.messages.empty());

    std::vector<std::string> lines;
    std::istringstream log(LogText());
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(20, line.size() - 21));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[Kiosk] 接口加载成功", "[Kiosk] 发卡成功,卡号为:201603232100000107",
                                        "[Kiosk] 读卡成功,卡号为:201603232100017", "[Kiosk] 卸载接口成功",
                                        "接口加载成功", "读卡成功,卡号为:0", "卸载接口成功"}));
}

enum class TBackend { File, Server };

// The operator's operations leave their rows in the card journal as a
// PMS's do, named as the test dialog's at this desk.
class DoorlockTestFormJournalTest : public DoorlockTestFormTest,
                                    public ::testing::WithParamInterface<TBackend> {
protected:
    void TearDown() override {
        // The store goes before the journal it writes to, both before the log.
        DoorlockRecordManager = nullptr;
        store.reset();
        journal.reset();
        DoorlockTestFormTest::TearDown();
    }

    void UseJournal() {
        std::string uri;
        if (GetParam() == TBackend::Server) {
            uri = testsupport::SharedPostgres().CreateDatabase();
            roadtest::CreateClientDb(uri);
        } else {
            roadtest::CreateClientDb(DbPath());
        }
        store = std::make_unique<TDoorlockRecordManager>(ProgramDir(), uri, "Desk A");
        store->Open();
        journal = std::make_unique<TCardJournalWriter>(store->ConnectionString,
                                                       TDoorlockRecordManager::DefaultTimeoutMs, 365, Log());
        store->StartJournal(*journal);
        DoorlockRecordManager = store.get();
        BindService();
    }

    std::vector<TCardJournalEntry> Journal() {
        store->FlushJournal();
        return store->ReadJournal({});
    }

    std::unique_ptr<TCardJournalWriter> journal;
};

TEST_P(DoorlockTestFormJournalTest, EveryButtonThatWorksACardLeavesOneRow) {
    Prepare("");
    UseJournal();
    const struct {
        const char* button;
        bool copy;
        bool deviceAnswers;
        const char* operation;
        const char* cardNo;
        bool stay; // the row holds the typed stay and the guest "Test"
        const char* result;
    } cases[] = {
        {"WriteCardBtn", false, true, "New", "201603232200000101", true, "200"},
        {"WriteCardBtn", true, false, "Copy", "0", true, "500"},
        {"ReadCardBtn", false, true, "Read", "201603232200000101", false, "200"},
        {"ReadCardBtn", false, false, "Read", "0", false, "500"},
        {"EraseCardBtn", false, true, "Erase", "0", false, "200"},
        {"EraseCardBtn", false, false, "Erase", "0", false, "500"},
    };
    TMessageRecorder boxes;
    TDoorlockTestForm form(*service, Log());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.deviceAnswers ? "" : ", refused"));
        driver.AnswerAll(c.deviceAnswers);
        driver.deviceError = "卡片不在发卡器上";
        Find<QCheckBox>(&form, "IsCopyCheckBox")->setChecked(c.copy);
        const std::size_t before = Journal().size();
        Click(&form, c.button);
        const std::vector<TCardJournalEntry> rows = Journal();
        ASSERT_EQ(rows.size(), before + 1);
        const TCardJournalEntry& row = rows.front();
        EXPECT_EQ(row.OperationTime, Opened);
        EXPECT_EQ(row.Workstation, "Desk A");
        EXPECT_EQ(row.Encoder, "1");
        EXPECT_EQ(row.Interface, "Test");
        EXPECT_EQ(row.Peer, "");
        EXPECT_EQ(row.Operation, c.operation);
        EXPECT_EQ(row.RoomNo, c.stay ? "000101" : "");
        EXPECT_EQ(row.CardNo, c.cardNo);
        EXPECT_EQ(row.CardStart, c.stay ? EncodeDateTime(2016, 3, 23, 21, 0, 0) : 0);
        EXPECT_EQ(row.CardEnd, c.stay ? EncodeDateTime(2016, 3, 25, 22, 0, 0) : 0);
        EXPECT_EQ(row.GuestName, c.stay ? "Test" : "");
        EXPECT_EQ(row.ResultCode, c.result);
        EXPECT_EQ(row.Reason, c.deviceAnswers ? "" : "卡片不在发卡器上");
    }
    EXPECT_TRUE(boxes.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, DoorlockTestFormJournalTest,
                         ::testing::Values(TBackend::File, TBackend::Server),
                         [](const auto& info) { return info.param == TBackend::File ? "File" : "Server"; });

} // namespace
