#include "doorlock/OptionUnit.h"

#include "platform/ini/IniFile.h"
#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

using namespace settingstest;

namespace {

class OptionTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"option"};
    std::string path = dir.File("Option.ini");
};

TEST_F(OptionTest, CreationStoresOnlyTheFileName) {
    PutFile(path, "[DoorlockOption]\r\nPortName=COM4\r\n");
    const TOption option(path);
    EXPECT_EQ(option.FileName, path);
    EXPECT_EQ(option.PortName, "");
    EXPECT_EQ(option.Sector, 0);
}

TEST_F(OptionTest, LoadReadsPortAndSectorWithDefaults) {
    const struct {
        const char* content;
        const char* port;
        int32_t sector;
    } cases[] = {
        {nullptr, "COM1", 0}, // no file at all
        {"[DoorlockOption]\r\nPortName=com2\r\nSector=3\r\n", "com2", 3},
        {"[doorlockoption]\r\nportname=COM12\r\nsector=0x10\r\n", "COM12", 16},
        {"[DoorlockOption]\r\nPortName=\r\nSector=abc\r\n", "", 0},
        {"[DoorlockOption]\r\nSector=$F\r\n", "COM1", 15},
        {"[SysOption]\r\nPortName=COM5\r\nSector=5\r\n", "COM1", 0}, // another section's keys
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "no file");
        if (c.content)
            PutFile(path, c.content);
        TOption option(path);
        option.Load();
        EXPECT_EQ(option.PortName, c.port);
        EXPECT_EQ(option.Sector, c.sector);
    }
}

TEST_F(OptionTest, SaveWritesOnlyItsOwnKeys) {
    const std::string before = "[SysOption]\r\nDoorlockPortNo=8886\r\n\r\n"
                               "[DoorlockOption]\r\nDelayMinutes=5\r\nsector=2\r\nPmsServerPort=9873\r\n";
    PutFile(path, before);
    TOption option(path);
    option.Load();
    option.PortName = "COM3";
    option.Sector = 5;
    option.Save();
    EXPECT_EQ(GetFile(path), "[SysOption]\r\nDoorlockPortNo=8886\r\n\r\n"
                             "[DoorlockOption]\r\nDelayMinutes=5\r\nsector=5\r\nPmsServerPort=9873\r\n"
                             "PortName=COM3\r\n");

    TOption again(path);
    again.Load();
    EXPECT_EQ(again.PortName, "COM3");
    EXPECT_EQ(again.Sector, 5);
}

TEST_F(OptionTest, SaveCreatesTheFile) {
    TOption option(path);
    option.Load();
    option.Save();
    EXPECT_EQ(GetFile(path), "[DoorlockOption]\r\nPortName=COM1\r\nSector=0\r\n");
}

TEST_F(OptionTest, LoadReadsTheEncodersNamesPortsAndSectionsWithDefaults) {
    PutFile(path, "[DoorlockOption]\r\nPortName=COM2\r\nName=Front\r\n"
                  "[Encoder3]\r\nName=Kiosk\r\nPortNo=8890\r\nPortName=/dev/ttyUSB1\r\nSector=0x2\r\n"
                  "[encoder2]\r\n"
                  "[Encoder5]\r\nName=\r\nPortNo=abc\r\n"
                  "[Encoder10]\r\nPortNo=8899\r\n"
                  "[Encoder1]\r\nPortNo=8898\r\n");
    TOption option(path);
    option.Load();
    EXPECT_EQ(option.Name, "Front");
    EXPECT_EQ(option.PortName, "COM2");
    // By number; only Encoder2 to Encoder9; an empty name is its number.
    const struct {
        int number;
        const char* name;
        int32_t portNo;
        const char* portName;
        int32_t sector;
    } expected[] = {
        {2, "2", 0, "COM2", 0},
        {3, "Kiosk", 8890, "/dev/ttyUSB1", 2},
        {5, "5", 0, "COM5", 0},
    };
    ASSERT_EQ(option.Encoders.size(), std::size(expected));
    for (std::size_t i = 0; i < option.Encoders.size(); ++i) {
        SCOPED_TRACE(i);
        const TEncoderOption& e = option.Encoders[i];
        EXPECT_EQ(e.Number, expected[i].number);
        EXPECT_EQ(e.Name, expected[i].name);
        EXPECT_EQ(e.PortNo, expected[i].portNo);
        EXPECT_EQ(e.PortName, expected[i].portName);
        EXPECT_EQ(e.Sector, expected[i].sector);
    }
    EXPECT_EQ(option.PortOf(1)->PortName, "COM2");
    EXPECT_EQ(option.PortOf(3)->PortName, "/dev/ttyUSB1");
    EXPECT_EQ(option.PortOf(3)->Sector, 2);
    EXPECT_FALSE(option.PortOf(4));

    PutFile(path, "");
    option.Load();
    EXPECT_EQ(option.Name, "1");
    EXPECT_TRUE(option.Encoders.empty());
}

TEST_F(OptionTest, SaveWritesTheListAndRemovesTheEncodersThatLeftIt) {
    PutFile(path, "[DoorlockOption]\r\nPortName=COM1\r\nSector=0\r\n\r\n"
                  "[Encoder2]\r\nName=Kiosk\r\nPortNo=8887\r\nPortName=COM2\r\nSector=0\r\nNote=kept\r\n\r\n"
                  "[Encoder3]\r\nName=Old\r\nPortNo=8888\r\nPortName=COM3\r\nSector=0\r\n\r\n"
                  "[Fias]\r\nPortNo=9000\r\n");
    TOption option(path);
    option.Load();
    ASSERT_EQ(option.Encoders.size(), 2u);
    option.Encoders.erase(option.Encoders.begin() + 1);
    option.Encoders[0].PortName = "/dev/ttyUSB0";
    option.Encoders.push_back(TEncoderOption{9, "Back office", 8895, "COM9", 3});
    option.Save();
    EXPECT_EQ(GetFile(path),
              "[DoorlockOption]\r\nPortName=COM1\r\nSector=0\r\n\r\n"
              "[Encoder2]\r\nName=Kiosk\r\nPortNo=8887\r\nPortName=/dev/ttyUSB0\r\nSector=0\r\n"
              "Note=kept\r\n\r\n"
              "[Fias]\r\nPortNo=9000\r\n\r\n"
              "[Encoder9]\r\nName=Back office\r\nPortNo=8895\r\nPortName=COM9\r\nSector=3\r\n");

    TOption again(path);
    again.Load();
    ASSERT_EQ(again.Encoders.size(), 2u);
    EXPECT_EQ(again.Encoders[1].Number, 9);
    EXPECT_EQ(again.Encoders[1].Name, "Back office");

    // The first encoder's name goes into the file once it is not the
    // default, and stays there.
    for (const char* name : {"Front", "1"}) {
        again.Name = name;
        again.Save();
        TOption read(path);
        read.Load();
        EXPECT_EQ(read.Name, name);
        EXPECT_NE(GetFile(path).find(std::string("Name=") + name + "\r\n"), std::string::npos);
    }
}

TEST_F(OptionTest, SaveThatCannotWriteNamesTheFile) {
    for (const auto& c : UnwritableCases()) {
        if (c.needsNonRoot && IsRoot())
            continue;
        SCOPED_TRACE(c.what);
        testsupport::TempDir caseDir("option-fail");
        const std::string file = c.prepare(caseDir, "[DoorlockOption]\r\nPortName=COM2\r\n");
        TOption option(file);
        option.PortName = "COM3";
        try {
            option.Save();
            ADD_FAILURE() << "no error";
        } catch (const platform::EIniWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        option.Load();
        EXPECT_NE(option.PortName, "COM3");
        Unlock(caseDir);
    }
}

} // namespace
