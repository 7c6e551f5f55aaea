#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "doorlock/ui/OptionFormUnit.h"
#include "platform/ini/IniFile.h"
#include "support/FormTestSupport.h"

using namespace formtest;
using platform::ui::TMsgIcon;

namespace {

class OptionFormTest : public TProgramFixture {
protected:
    QComboBox* Ports(QWidget* form) { return Find<QComboBox>(form, "PortNameCmb"); }
    // A machine without serial devices unless a test makes some.
    TSerialDeviceRoots Roots() const { return {dir.File("dev"), dir.File("sys")}; }
};

struct PortCase {
    const char* what;
    const char* fileLine; // the PortName line of the file, or none
    int index;
    std::string shown;
};

TEST_F(OptionFormTest, PortBoxSelectsTheItemOfTheLoadedPortIgnoringCase) {
    const std::vector<PortCase> cases = {
        {"no key", nullptr, 0, "COM1"},
        {"lower case", "PortName=com2", 1, "COM2"},
        {"last item", "PortName=COM9", 8, "COM9"},
        // A stored port in neither list stays in the box.
        {"outside the list", "PortName=COM12", -1, "COM12"},
        {"device path", "PortName=/dev/ttyUSB0", -1, "/dev/ttyUSB0"},
        {"empty value", "PortName=", -1, ""},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(IniPath(),
                std::string("[DoorlockOption]\nSector=7\n") + (c.fileLine ? c.fileLine : "") + "\n");
        LoadSettings();
        TOptionForm form(nullptr, Roots());
        QComboBox* ports = Ports(&form);
        ASSERT_NE(ports, nullptr);
        EXPECT_EQ(ports->currentIndex(), c.index);
        EXPECT_EQ(ports->currentText().toStdString(), c.shown);
        EXPECT_EQ(Text(&form, "edtSector"), "7");
    }
}

TEST_F(OptionFormTest, OkSavesWhatTheBoxesShowAndAsksForARestart) {
    struct SaveCase {
        const char* what;
        const char* fileLine;
        std::function<void(QComboBox*)> edit;
        std::string sector;
        std::string savedPort;
        int savedSector;
    };
    const std::vector<SaveCase> cases = {
        {"picked item", nullptr, [](QComboBox* b) { b->setCurrentIndex(2); }, "5", "COM3", 5},
        {"com2 as loaded", "PortName=com2", [](QComboBox*) {}, "0", "COM2", 0},
        {"COM12 as loaded", "PortName=COM12", [](QComboBox*) {}, "1", "COM12", 1},
        {"device path as loaded", "PortName=/dev/serial/by-id/usb-Kelvra-if00", [](QComboBox*) {}, "2",
         "/dev/serial/by-id/usb-Kelvra-if00", 2},
        {"emptied by the operator", "PortName=COM12", [](QComboBox* b) { b->setEditText(""); }, "1", "", 1},
        {"typed device path", nullptr, [](QComboBox* b) { b->setEditText("/dev/ttyUSB0"); }, "0x10",
         "/dev/ttyUSB0", 16},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(IniPath(), std::string("[SysOption]\nPolicePortNo=9001\n[DoorlockOption]\nDelayMinutes=5\n") +
                               (c.fileLine ? c.fileLine : "") + "\n");
        LoadSettings();
        TMessageRecorder boxes;
        TOptionForm form(nullptr, Roots());
        form.show();
        c.edit(Ports(&form));
        SetText(&form, "edtSector", c.sector);
        Click(&form, "OKBtn");

        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].Text, "请重新启动程序,以启用设置的参数！");
        EXPECT_EQ(boxes.messages[0].Caption, "提示");
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Information);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_FALSE(form.isVisible());

        EXPECT_EQ(Option->PortName, c.savedPort);
        EXPECT_EQ(Option->Sector, c.savedSector);
        const platform::TIniFile ini(IniPath());
        EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", "<absent>"), c.savedPort);
        EXPECT_EQ(ini.ReadString("DoorlockOption", "Sector", "<absent>"), std::to_string(c.savedSector));
        // Keys of the system settings stay as they were.
        EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes", ""), "5");
        EXPECT_EQ(ini.ReadString("SysOption", "PolicePortNo", ""), "9001");
    }
}

TEST_F(OptionFormTest, PortBoxOffersTheMachinesSerialDevicesAndOkKeepsTheOnePicked) {
    for (const char* name : {"ttyUSB1", "ttyACM0", "ttyS0"}) {
        std::filesystem::create_directories(dir.File("dev"));
        PutFile(dir.File(std::string("dev/") + name), "");
    }
    std::filesystem::create_directories(dir.File("sys/class/tty/ttyS0/device"));
    const std::string usb = dir.File("dev/ttyUSB1");
    PutFile(IniPath(), "[DoorlockOption]\nPortName=" + usb + "\nSector=1\n");
    LoadSettings();
    TMessageRecorder boxes;
    TOptionForm form(nullptr, Roots());
    QComboBox* ports = Ports(&form);
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->count(), 12);
    EXPECT_EQ(ports->itemText(8).toStdString(), "COM9");
    EXPECT_EQ(ports->itemText(9).toStdString(), usb);
    EXPECT_EQ(ports->itemText(10).toStdString(), dir.File("dev/ttyACM0"));
    EXPECT_EQ(ports->itemText(11).toStdString(), dir.File("dev/ttyS0"));
    // The stored device is picked, not merely shown.
    EXPECT_EQ(ports->currentIndex(), 9);

    ports->setCurrentIndex(10);
    Click(&form, "OKBtn");
    EXPECT_EQ(platform::TIniFile(IniPath()).ReadString("DoorlockOption", "PortName", ""),
              dir.File("dev/ttyACM0"));
}

TEST_F(OptionFormTest, CancelChangesNothing) {
    const std::string before = "[DoorlockOption]\nPortName=COM4\nSector=3\n";
    PutFile(IniPath(), before);
    LoadSettings();
    TMessageRecorder boxes;
    TOptionForm form(nullptr, Roots());
    form.show();
    Ports(&form)->setCurrentIndex(0);
    SetText(&form, "edtSector", "9");
    Click(&form, "CancelBtn");
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(Option->PortName, "COM4");
    EXPECT_EQ(Option->Sector, 3);
    EXPECT_EQ(GetFile(IniPath()), before);
}

TEST_F(OptionFormTest, BadSectorIsShownAsAnErrorAndNothingIsSaved) {
    const std::string before = "[DoorlockOption]\nPortName=COM4\nSector=3\n";
    PutFile(IniPath(), before);
    LoadSettings();
    QGuiApplication::setApplicationDisplayName("TavrinQelos门锁接口");
    for (const char* sector : {"abc", "", "1.5"}) {
        SCOPED_TRACE(sector);
        TMessageRecorder boxes;
        TOptionForm form(nullptr, Roots());
        form.show();
        Ports(&form)->setCurrentIndex(1);
        SetText(&form, "edtSector", sector);
        Click(&form, "OKBtn");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].Text.find(std::string("'") + sector + "'"), std::string::npos)
            << boxes.messages[0].Text;
        EXPECT_EQ(boxes.messages[0].Caption, "TavrinQelos门锁接口");
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
        // OK ends the dialog in any case.
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(Option->PortName, "COM4");
        EXPECT_EQ(Option->Sector, 3);
        EXPECT_EQ(GetFile(IniPath()), before);
    }
}

TEST_F(OptionFormTest, Design) {
    LoadSettings();
    TOptionForm form(nullptr, Roots());
    EXPECT_EQ(form.windowTitle().toStdString(), "Kelvra(W412V8)门锁接口配置");
    EXPECT_EQ(form.size(), QSize(355, 234));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    QComboBox* ports = Ports(&form);
    ASSERT_NE(ports, nullptr);
    EXPECT_TRUE(ports->isEditable());
    ASSERT_EQ(ports->count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ports->itemText(i).toStdString(), "COM" + std::to_string(i + 1));
    EXPECT_EQ(Find<QLabel>(&form, "Label1")->text().toStdString(), "端口：");
    EXPECT_EQ(Find<QLabel>(&form, "Label2")->text().toStdString(), "扇区号：");
    EXPECT_TRUE(Find<QPushButton>(&form, "OKBtn")->isDefault());
    EXPECT_EQ(Find<QPushButton>(&form, "OKBtn")->text().toStdString(), "确定");
    EXPECT_EQ(Find<QPushButton>(&form, "CancelBtn")->text().toStdString(), "取消");
}

} // namespace
