#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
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
    EXPECT_EQ(form.size(), QSize(355, 330));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    QComboBox* ports = Ports(&form);
    ASSERT_NE(ports, nullptr);
    EXPECT_TRUE(ports->isEditable());
    ASSERT_EQ(ports->count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ports->itemText(i).toStdString(), "COM" + std::to_string(i + 1));
    EXPECT_EQ(Find<QLabel>(&form, "Label1")->text().toStdString(), "端口：");
    EXPECT_EQ(Find<QLabel>(&form, "Label2")->text().toStdString(), "扇区号：");
    EXPECT_EQ(Find<QLabel>(&form, "Label3")->text().toStdString(), "名称：");
    EXPECT_EQ(Find<QLabel>(&form, "Label4")->text().toStdString(), "监听端口：");
    EXPECT_EQ(Find<QLabel>(&form, "Label5")->text().toStdString(), "发卡器：");
    EXPECT_EQ(Find<QPushButton>(&form, "AddEncoderBtn")->text().toStdString(), "添加");
    EXPECT_EQ(Find<QPushButton>(&form, "RemoveEncoderBtn")->text().toStdString(), "删除");
    // The first encoder alone, with its name and the system settings' port.
    auto* encoders = Find<QComboBox>(&form, "EncoderCmb");
    ASSERT_EQ(encoders->count(), 1);
    EXPECT_EQ(encoders->itemText(0).toStdString(), "1");
    EXPECT_EQ(Text(&form, "NameEdit"), "1");
    EXPECT_EQ(Text(&form, "PortNoEdit"), "8886");
    EXPECT_FALSE(Find<QLineEdit>(&form, "PortNoEdit")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&form, "RemoveEncoderBtn")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&form, "AddEncoderBtn")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&form, "OKBtn")->isDefault());
    EXPECT_EQ(Find<QPushButton>(&form, "OKBtn")->text().toStdString(), "确定");
    EXPECT_EQ(Find<QPushButton>(&form, "CancelBtn")->text().toStdString(), "取消");
}

TEST_F(OptionFormTest, TheListOfEncodersIsEditedAndOkSavesItWhole) {
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=8800\n[DoorlockOption]\nPortName=COM1\nSector=1\n"
                       "[Encoder2]\nName=Kiosk\nPortNo=8801\nPortName=COM2\nSector=2\n"
                       "[Encoder4]\nName=Old\nPortNo=8804\nPortName=COM4\nSector=4\n");
    LoadSettings();
    TMessageRecorder boxes;
    TOptionForm form(nullptr, Roots());
    form.show();
    auto* encoders = Find<QComboBox>(&form, "EncoderCmb");
    const auto names = [&] {
        std::vector<std::string> all;
        for (int i = 0; i < encoders->count(); ++i)
            all.push_back(encoders->itemText(i).toStdString());
        return all;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"1", "Kiosk", "Old"}));

    // Each encoder's own boxes; edits kept while another is shown.
    encoders->setCurrentIndex(1);
    EXPECT_EQ(Text(&form, "NameEdit"), "Kiosk");
    EXPECT_EQ(Text(&form, "PortNoEdit"), "8801");
    EXPECT_TRUE(Find<QLineEdit>(&form, "PortNoEdit")->isEnabled());
    EXPECT_EQ(Ports(&form)->currentText().toStdString(), "COM2");
    EXPECT_EQ(Text(&form, "edtSector"), "2");
    SetText(&form, "NameEdit", "Kiosk A");
    SetText(&form, "edtSector", "3");
    EXPECT_EQ(names()[1], "Kiosk A");
    encoders->setCurrentIndex(0);
    EXPECT_EQ(Text(&form, "PortNoEdit"), "8800");
    SetText(&form, "NameEdit", "Front");
    Ports(&form)->setCurrentIndex(4);

    // Removing the last, then adding: the lowest free number, on the port
    // after the highest, at its place in the list.
    encoders->setCurrentIndex(2);
    Click(&form, "RemoveEncoderBtn");
    EXPECT_EQ(names(), (std::vector<std::string>{"Front", "Kiosk A"}));
    EXPECT_EQ(encoders->currentIndex(), 1);
    EXPECT_EQ(Text(&form, "edtSector"), "3");
    Click(&form, "AddEncoderBtn");
    EXPECT_EQ(names(), (std::vector<std::string>{"Front", "Kiosk A", "3"}));
    EXPECT_EQ(Text(&form, "PortNoEdit"), "8802");
    EXPECT_EQ(Ports(&form)->currentText().toStdString(), "COM3");
    SetText(&form, "NameEdit", "Back office");
    Click(&form, "OKBtn");

    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Text, "请重新启动程序,以启用设置的参数！");
    TOption saved(IniPath());
    saved.Load();
    EXPECT_EQ(saved.Name, "Front");
    EXPECT_EQ(saved.PortName, "COM5");
    EXPECT_EQ(saved.Sector, 1);
    ASSERT_EQ(saved.Encoders.size(), 2u);
    const struct {
        int number;
        const char* name;
        int32_t portNo;
        const char* portName;
        int32_t sector;
    } expected[] = {{2, "Kiosk A", 8801, "COM2", 3}, {3, "Back office", 8802, "COM3", 0}};
    for (std::size_t i = 0; i < saved.Encoders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved.Encoders[i].Number, expected[i].number);
        EXPECT_EQ(saved.Encoders[i].Name, expected[i].name);
        EXPECT_EQ(saved.Encoders[i].PortNo, expected[i].portNo);
        EXPECT_EQ(saved.Encoders[i].PortName, expected[i].portName);
        EXPECT_EQ(saved.Encoders[i].Sector, expected[i].sector);
    }
    EXPECT_FALSE(platform::TIniFile(IniPath()).SectionExists("Encoder4"));
    // The system settings' port stays theirs.
    EXPECT_EQ(platform::TIniFile(IniPath()).ReadString("SysOption", "DoorlockPortNo", ""), "8800");
}

TEST_F(OptionFormTest, AtMostNineEncodersAndTheFirstStays) {
    LoadSettings();
    TOptionForm form(nullptr, Roots());
    auto* add = Find<QPushButton>(&form, "AddEncoderBtn");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(add->isEnabled()) << i;
        Click(&form, "AddEncoderBtn");
    }
    EXPECT_EQ(Find<QComboBox>(&form, "EncoderCmb")->count(), 9);
    EXPECT_FALSE(add->isEnabled());
    Find<QComboBox>(&form, "EncoderCmb")->setCurrentIndex(0);
    EXPECT_FALSE(Find<QPushButton>(&form, "RemoveEncoderBtn")->isEnabled());
    Find<QComboBox>(&form, "EncoderCmb")->setCurrentIndex(8);
    Click(&form, "RemoveEncoderBtn");
    EXPECT_TRUE(add->isEnabled());
}

TEST_F(OptionFormTest, ABadNumberOfAnyEncoderSavesNothing) {
    const std::string before = "[DoorlockOption]\nPortName=COM4\nSector=3\n[Encoder2]\nPortNo=8887\n";
    for (const char* box : {"PortNoEdit", "edtSector"}) {
        SCOPED_TRACE(box);
        PutFile(IniPath(), before);
        LoadSettings();
        TMessageRecorder boxes;
        TOptionForm form(nullptr, Roots());
        form.show();
        Ports(&form)->setCurrentIndex(1);
        Find<QComboBox>(&form, "EncoderCmb")->setCurrentIndex(1);
        SetText(&form, box, "8o");
        Click(&form, "OKBtn");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].Text.find("'8o'"), std::string::npos) << boxes.messages[0].Text;
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
        EXPECT_EQ(Option->PortName, "COM4");
        EXPECT_EQ(Option->Encoders.at(0).PortNo, 8887);
        EXPECT_EQ(GetFile(IniPath()), before);
    }
}

} // namespace
