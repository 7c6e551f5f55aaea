#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "support/FormTestSupport.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "support/RoadTestSupport.h"
#include "doorlock/StrevanUnit.h"
#include "support/Emulator.h"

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

    TRecordingDoorlock driver;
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
        TDoorlockTestForm form;
        EXPECT_EQ(Text(&form, "CheckInDateTimeTxt"), c.checkIn);
        EXPECT_EQ(Text(&form, "CheckOutDateTimeTxt"), c.checkOut);
        EXPECT_EQ(FormatLogStamp(platform::StrToDateTime(c.checkIn)), FormatLogStamp(c.now - 1.0 / 24));
        EXPECT_EQ(FormatLogStamp(platform::StrToDateTime(c.checkOut)), FormatLogStamp(c.now + 2));
    }
}

TEST_F(DoorlockTestFormTest, Design) {
    Prepare("");
    TDoorlockTestForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "测试");
    EXPECT_EQ(form.size(), QSize(599, 394));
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
    for (const char* label : {"楼号:", "楼层:", "房号:", "起始时间：", "到", "卡号"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
}

TEST_F(DoorlockTestFormTest, SimpleButtonsCallTheDriverUnderTheOperationLock) {
    Prepare("");
    TDoorlockTestForm form;
    for (const char* button : {"OpenPortBtn", "beepBtn", "EraseCardBtn", "ClosePortBtn"})
        Click(&form, button);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"OpenPort", "Beep", "EraseCard", "ClosePort"}));
    EXPECT_TRUE(driver.alwaysLocked);
}

TEST_F(DoorlockTestFormTest, ReadShowsTheCardNumberOrZero) {
    Prepare("");
    TDoorlockTestForm form;
    driver.cardNo = 201603232100011;
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "201603232100011");
    driver.result = false;
    Click(&form, "ReadCardBtn");
    EXPECT_EQ(Text(&form, "CardNoTxt"), "0");
    EXPECT_TRUE(driver.alwaysLocked);
}

struct WriteCase {
    const char* what;
    bool native, save, copy, written;
    TDateTime storedStart; // the room's row before, 0 for none
    TDateTime expectedStart;
    TDateTime expectedRoom; // the room's row after, 0 for none
};

TEST_F(DoorlockTestFormTest, WriteTakesItsStartTimeAndKeepsTheStoreByTheSettings) {
    const TDateTime checkIn = EncodeDateTime(2016, 3, 23, 21, 0, 0);
    const TDateTime checkOut = EncodeDateTime(2016, 3, 25, 22, 0, 0);
    const TDateTime delayed = platform::IncMinutes(Opened, -10);
    const TDateTime earlier = EncodeDateTime(2016, 3, 20, 14, 0, 0);
    const std::vector<WriteCase> cases = {
        {"typed start without the store", false, true, false, true, earlier, checkIn, earlier},
        {"typed start for a copy without the store", false, true, true, true, 0, checkIn, 0},
        {"new card starts now and is remembered", true, true, false, true, earlier, delayed, delayed},
        {"failed new card is not remembered", true, true, false, false, earlier, delayed, earlier},
        {"copy of a known room starts with its card", true, true, true, true, earlier, earlier, earlier},
        {"copy of an unknown room starts now and adds it", true, true, true, true, 0, delayed, delayed},
        {"copy of an unknown room that fails still adds it", true, false, true, false, 0, delayed, delayed},
        {"no record kept", true, false, false, true, 0, delayed, delayed},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("[DoorlockOption]\nDelayMinutes=10\nDelayMinutes2=30\nUseNativeDoorlockDb=" +
                std::to_string(c.native) + "\nSaveDoorlockRecord=" + std::to_string(c.save) + "\n");
        UseStore();
        if (c.storedStart != 0) {
            ASSERT_TRUE(store->AddRoom("000101", c.storedStart));
        }
        driver = TRecordingDoorlock();
        driver.result = c.written;

        TMessageRecorder boxes;
        TDoorlockTestForm form;
        Find<QCheckBox>(&form, "IsCopyCheckBox")->setChecked(c.copy);
        Click(&form, "WriteCardBtn");
        EXPECT_TRUE(boxes.messages.empty());
        EXPECT_EQ(Text(&form, "CardNoTxt"), "");

        ASSERT_EQ(driver.issues.size(), 1u);
        const auto& issue = driver.issues[0];
        EXPECT_EQ(issue.RegisterId, "");
        EXPECT_EQ(issue.BuildingCode + "|" + issue.FloorCode + "|" + issue.RoomCode, "00|01|01");
        EXPECT_EQ(issue.GuestName, "Test");
        EXPECT_EQ(FormatLogStamp(issue.StartDate), FormatLogStamp(c.expectedStart));
        EXPECT_EQ(issue.StartTime, issue.StartDate);
        EXPECT_EQ(FormatLogStamp(issue.EndDate), FormatLogStamp(checkOut));
        EXPECT_EQ(issue.EndTime, issue.EndDate);
        EXPECT_EQ(issue.IsCopy, c.copy);
        EXPECT_TRUE(driver.alwaysLocked);

        const auto rooms = Rooms();
        if (c.expectedRoom == 0) {
            EXPECT_TRUE(rooms.empty());
        } else {
            ASSERT_EQ(rooms.size(), 1u);
            EXPECT_EQ(rooms[0][0], "000101");
            EXPECT_EQ(roadtest::StampOf(rooms[0][1]), FormatLogStamp(c.expectedRoom));
        }

        const auto records = Records();
        if (!c.save) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        const auto& r = records[0];
        EXPECT_EQ(r[0], "");
        EXPECT_EQ(r[1], c.written ? "201603232100000101" : "0");
        EXPECT_EQ(r[2], "000101");
        EXPECT_EQ(r[3], "1");
        EXPECT_EQ(roadtest::StampOf(r[4]), FormatLogStamp(c.expectedStart));
        EXPECT_EQ(roadtest::StampOf(r[5]), FormatLogStamp(checkIn));
        EXPECT_EQ(roadtest::StampOf(r[6]), FormatLogStamp(checkOut));
        EXPECT_EQ(r[7], c.copy ? "1" : "0");
        EXPECT_EQ(r[8], "Test");
        EXPECT_EQ(roadtest::StampOf(r[9]), FormatLogStamp(Opened));
    }
}

TEST_F(DoorlockTestFormTest, UnreadableTimeStopsTheWriteBeforeCardAndStore) {
    Prepare("[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n");
    UseStore();
    for (const char* box : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
        SCOPED_TRACE(box);
        TMessageRecorder boxes;
        TDoorlockTestForm form;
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
    TDoorlockTestForm form;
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
    // The lock was released: the next operation is not blocked.
    EXPECT_FALSE(HeldElsewhere(DoorlockOperationLock));
}

// The real driver on the encoder emulator.
TEST_F(DoorlockTestFormTest, EveryButtonWorksTheEncoder) {
    testsupport::Emulator encoder;
    Prepare("");
    Option->PortName = encoder.LinkPath();
    TStrevan strevan;
    Doorlock = &strevan;
    TMessageRecorder boxes;
    TDoorlockTestForm form;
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

} // namespace
