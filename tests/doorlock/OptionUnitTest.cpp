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
