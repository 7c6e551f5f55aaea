#include "settings/SysOptionUnit.h"

#include "BuildConfig.h"
#include "platform/ini/IniFile.h"
#include "settings/PasswordUnit.h"
#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace settingstest;

namespace {

class SysOptionTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"sysoption"};
    std::string path = dir.File("Option.ini");

    TSysOption Loaded() {
        TSysOption option(path);
        option.Load();
        return option;
    }
};

// Every field with its default, as a file without keys gives them.
void ExpectDefaults(const TSysOption& o, bool writeLog = true) {
    EXPECT_EQ(o.Password, InitialPassword());
    EXPECT_EQ(o.DoorlockPortNo, 8886);
    EXPECT_EQ(o.HandPortNo, 8886);
    EXPECT_EQ(o.PolicePortNo, 8885);
    EXPECT_EQ(o.MemberPortNo, 8883);
    EXPECT_EQ(o.ScanPortNo, 8881);
    EXPECT_EQ(o.WriteLog, writeLog);
    EXPECT_EQ(o.DelayMinutes, 0);
    EXPECT_EQ(o.DelayMinutes2, 0);
    EXPECT_FALSE(o.UseNativeDoorlockDb);
    EXPECT_FALSE(o.SaveDoorlockRecord);
    EXPECT_FALSE(o.AutoReadDoorCard);
    EXPECT_EQ(o.PmsServer, "127.0.0.1");
    EXPECT_EQ(o.PmsServerPort, 9873);
    EXPECT_EQ(o.ListenAddress, "0.0.0.0");
    EXPECT_EQ(o.AllowedPeers, "");
    EXPECT_EQ(o.MaxConnections, 0);
    EXPECT_EQ(o.MaxConnectionsPerPeer, 0);
    EXPECT_EQ(o.IdleTimeout, 0);
    EXPECT_EQ(o.SendTimeout, 10);
    EXPECT_EQ(o.DatabaseConnectionString, "");
    EXPECT_EQ(o.DatabaseWorkstation, "");
    EXPECT_EQ(o.DatabaseJournal, std::nullopt);
    EXPECT_EQ(o.DatabaseJournalDays, 365);
    EXPECT_EQ(o.FiasPortNo, 0);
    EXPECT_TRUE(o.FiasRooms.empty());
}

TEST_F(SysOptionTest, NoFileGivesEveryDefaultAndCreatesNothing) {
    const TSysOption option = Loaded();
    ExpectDefaults(option);
    EXPECT_EQ(option.FileName, path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SysOptionTest, OnlyWriteLogOffGivesSilentLogAndOtherDefaults) {
    PutFile(path, "[SysOption]\r\nWriteLog=0\r\n");
    ExpectDefaults(Loaded(), false);
}

TEST_F(SysOptionTest, ReadsEveryKeyFromItsOwnSection) {
    PutFile(path, "[SysOption]\r\n"
                  "Password=clear\r\n"
                  "DoorlockPortNo=0x22B7\r\n"
                  "HandPortNo=9001\r\n"
                  "PolicePortNo=9002\r\n"
                  "MemberPortNo=$2329\r\n"
                  "ScanPortNo=9004\r\n"
                  "WriteLog=0\r\n"
                  "ListenAddress= 127.0.0.1 \r\n"
                  "AllowedPeers=127.0.0.1, 192.168.10.0/24\r\n"
                  "MaxConnections=32\r\n"
                  "MaxConnectionsPerPeer=4\r\n"
                  "IdleTimeout=0x3C\r\n"
                  "SendTimeout=3\r\n"
                  "[DoorlockOption]\r\n"
                  "PortName=COM4\r\n"
                  "DelayMinutes=15\r\n"
                  "DelayMinutes2=-30\r\n"
                  "UseNativeDoorlockDb=1\r\n"
                  "SaveDoorlockRecord=7\r\n"
                  "AutoReadDoorCard=1\r\n"
                  "PmsServer= pms.hotel.local \r\n"
                  "PmsServerPort=1234\r\n");
    const TSysOption o = Loaded();
    EXPECT_EQ(o.Password, "clear");
    EXPECT_EQ(o.DoorlockPortNo, 8887);
    EXPECT_EQ(o.HandPortNo, 9001);
    EXPECT_EQ(o.PolicePortNo, 9002);
    EXPECT_EQ(o.MemberPortNo, 9001);
    EXPECT_EQ(o.ScanPortNo, 9004);
    EXPECT_FALSE(o.WriteLog);
    EXPECT_EQ(o.ListenAddress, "127.0.0.1");
    EXPECT_EQ(o.AllowedPeers, "127.0.0.1, 192.168.10.0/24");
    EXPECT_EQ(o.MaxConnections, 32);
    EXPECT_EQ(o.MaxConnectionsPerPeer, 4);
    EXPECT_EQ(o.IdleTimeout, 60);
    EXPECT_EQ(o.SendTimeout, 3);
    EXPECT_EQ(o.DelayMinutes, 15);
    EXPECT_EQ(o.DelayMinutes2, -30);
    EXPECT_TRUE(o.UseNativeDoorlockDb);
    EXPECT_TRUE(o.SaveDoorlockRecord);
    EXPECT_TRUE(o.AutoReadDoorCard);
    EXPECT_EQ(o.PmsServer, "pms.hotel.local");
    EXPECT_EQ(o.PmsServerPort, 1234);
}

TEST_F(SysOptionTest, BadValueAffectsOnlyItsOwnField) {
    const struct {
        const char* line;
        std::function<void(const TSysOption&)> check;
    } cases[] = {
        {"[SysOption]\r\nDoorlockPortNo=0x22B6",
         [](const TSysOption& o) { EXPECT_EQ(o.DoorlockPortNo, 8886); }},
        {"[SysOption]\r\nDoorlockPortNo=abc", [](const TSysOption& o) { EXPECT_EQ(o.DoorlockPortNo, 8886); }},
        {"[SysOption]\r\nPolicePortNo=", [](const TSysOption& o) { EXPECT_EQ(o.PolicePortNo, 8885); }},
        {"[SysOption]\r\nWriteLog=yes", [](const TSysOption& o) { EXPECT_TRUE(o.WriteLog); }},
        {"[SysOption]\r\nWriteLog=2", [](const TSysOption& o) { EXPECT_TRUE(o.WriteLog); }},
        {"[SysOption]\r\nPassword=", [](const TSysOption& o) { EXPECT_EQ(o.Password, ""); }},
        {"[DoorlockOption]\r\nPmsServer=", [](const TSysOption& o) { EXPECT_EQ(o.PmsServer, ""); }},
        {"[DoorlockOption]\r\nDelayMinutes=ten", [](const TSysOption& o) { EXPECT_EQ(o.DelayMinutes, 0); }},
        // No send time-out at all would let a peer that never reads hold its answer for ever.
        {"[SysOption]\r\nSendTimeout=0", [](const TSysOption& o) { EXPECT_EQ(o.SendTimeout, 10); }},
        {"[SysOption]\r\nSendTimeout=-5", [](const TSysOption& o) { EXPECT_EQ(o.SendTimeout, 10); }},
        {"[DoorlockOption]\r\nUseNativeDoorlockDb=true",
         [](const TSysOption& o) { EXPECT_FALSE(o.UseNativeDoorlockDb); }},
        // Keys of one section are not read from the other.
        {"[DoorlockOption]\r\nWriteLog=0\r\n[SysOption]\r\nDelayMinutes=5",
         [](const TSysOption& o) {
             EXPECT_TRUE(o.WriteLog);
             EXPECT_EQ(o.DelayMinutes, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        PutFile(path, std::string(c.line) + "\r\n[SysOption]\r\nScanPortNo=1\r\n");
        const TSysOption o = Loaded();
        c.check(o);
        EXPECT_EQ(o.ScanPortNo, 1) << "the other keys still read";
        EXPECT_EQ(o.HandPortNo, 8886);
    }
}

TEST_F(SysOptionTest, SaveToNewFileWritesEveryKeyInOrder) {
    TSysOption o(path);
    o.Load();
    o.PolicePortNo = 7000;
    o.Save();

    const std::string text = GetFile(path);
    // The build's initial password, as its digest; no key without one.
    ASSERT_EQ(o.Password.has_value(), InitialPassword().has_value());
    const std::string passwordLine = o.Password ? "Password=" + *o.Password + "\r\n" : "";
    EXPECT_TRUE(!o.Password || IsPasswordDigest(*o.Password));
    EXPECT_EQ(text, "[SysOption]\r\n" + passwordLine +
                        "DoorlockPortNo=8886\r\nHandPortNo=8886\r\nPolicePortNo=7000\r\nMemberPortNo=8883\r\n"
                        "ScanPortNo=8881\r\nWriteLog=1\r\nListenAddress=0.0.0.0\r\nAllowedPeers=\r\n"
                        "MaxConnections=0\r\nMaxConnectionsPerPeer=0\r\nIdleTimeout=0\r\n\r\n"
                        "[DoorlockOption]\r\nDelayMinutes=0\r\nDelayMinutes2=0\r\nUseNativeDoorlockDb=0\r\n"
                        "SaveDoorlockRecord=0\r\nAutoReadDoorCard=0\r\nPmsServer=127.0.0.1\r\n"
                        "PmsServerPort=9873\r\n");
    if (InitialPassword()) {
        EXPECT_EQ(text.find(*InitialPassword()), std::string::npos);
    }
    EXPECT_EQ(testsupport::FileMode(path), 0600u);
}

TEST_F(SysOptionTest, SaveKeepsHandEditedLinesAndLoadedValues) {
    PutFile(path, "; front desk settings\r\n"
                  "[SysOption]\r\n"
                  "DoorlockPortNo = 9000   \r\n"
                  "PolicePortNo=7000\r\n"
                  "\r\n"
                  "[DoorlockOption]\r\n"
                  "PortName=COM3\r\n"
                  "; sector of the hotel's cards\r\n"
                  "Sector=5\r\n"
                  "\r\n"
                  "[Other]\r\n"
                  "Keep=me\r\n");
    TSysOption o(path);
    o.Load();
    o.Password = "new one";
    o.Save();

    const std::string text = GetFile(path);
    for (const char* kept :
         {"; front desk settings\r\n", "PortName=COM3\r\n", "; sector of the hotel's cards\r\n",
          "Sector=5\r\n", "[Other]\r\nKeep=me\r\n", "DoorlockPortNo=9000\r\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;

    const platform::TIniFile ini(path);
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } keys[] = {
        {"SysOption", "DoorlockPortNo", "9000"},
        {"SysOption", "HandPortNo", "8886"},
        {"SysOption", "PolicePortNo", "7000"},
        {"SysOption", "MemberPortNo", "8883"},
        {"SysOption", "ScanPortNo", "8881"},
        {"SysOption", "WriteLog", "1"},
        {"SysOption", "ListenAddress", "0.0.0.0"},
        {"SysOption", "AllowedPeers", ""},
        {"SysOption", "MaxConnections", "0"},
        {"SysOption", "MaxConnectionsPerPeer", "0"},
        {"SysOption", "IdleTimeout", "0"},
        {"DoorlockOption", "DelayMinutes", "0"},
        {"DoorlockOption", "DelayMinutes2", "0"},
        {"DoorlockOption", "UseNativeDoorlockDb", "0"},
        {"DoorlockOption", "SaveDoorlockRecord", "0"},
        {"DoorlockOption", "AutoReadDoorCard", "0"},
        {"DoorlockOption", "PmsServer", "127.0.0.1"},
        {"DoorlockOption", "PmsServerPort", "9873"},
        {"DoorlockOption", "PortName", "COM3"},
        {"DoorlockOption", "Sector", "5"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(ini.ReadString(k.section, k.key, "absent"), k.value) << k.key;
    EXPECT_TRUE(PasswordMatches("new one", ini.ReadString("SysOption", "Password", "")));

    // Read back whole, the object is what was saved.
    const TSysOption again = Loaded();
    EXPECT_EQ(again.PolicePortNo, 7000);
    EXPECT_EQ(again.Password, o.Password);
}

TEST_F(SysOptionTest, ClearPasswordWorksUntilSaveReplacesItWithDigest) {
    PutFile(path, "[SysOption]\r\nPassword=Front Desk 1\r\n");
    TSysOption o(path);
    o.Load();
    ASSERT_TRUE(o.Password);
    EXPECT_TRUE(PasswordMatches("Front Desk 1", *o.Password));
    EXPECT_FALSE(PasswordMatches("front desk 1", *o.Password));

    o.Save();
    const std::string stored = platform::TIniFile(path).ReadString("SysOption", "Password", "");
    EXPECT_TRUE(IsPasswordDigest(stored));
    EXPECT_EQ(stored, o.Password) << "the field holds the stored form";
    EXPECT_EQ(GetFile(path).find("Front Desk 1"), std::string::npos);
    EXPECT_TRUE(PasswordMatches("Front Desk 1", Loaded().Password.value_or("")));

    // A digest is written as it is, not hashed again.
    o.Save();
    EXPECT_EQ(platform::TIniFile(path).ReadString("SysOption", "Password", ""), stored);
}

TEST_F(SysOptionTest, SaveThatCannotWriteNamesTheFile) {
    for (const auto& c : UnwritableCases()) {
        if (c.needsNonRoot && IsRoot())
            continue;
        SCOPED_TRACE(c.what);
        testsupport::TempDir caseDir("sysoption-fail");
        const std::string file = c.prepare(caseDir, "[SysOption]\r\nPolicePortNo=7000\r\n");
        TSysOption o(file);
        o.Load();
        try {
            o.Save();
            ADD_FAILURE() << "no error";
        } catch (const platform::EIniWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_TRUE(IsPasswordDigest(o.Password.value_or("")))
            << "the new password applies in memory all the same";
        Unlock(caseDir);
    }
}

// A build for installation has no initial password: the file alone gives
// one, and until it does Save writes none.
TEST_F(SysOptionTest, WithoutAnInitialPasswordOnlyTheFileGivesOne) {
    const struct {
        const char* file;
        std::optional<std::string> password;
    } cases[] = {
        {"", std::nullopt},
        {"[SysOption]\r\nWriteLog=1\r\n", std::nullopt},
        {"[SysOption]\r\nPassword=\r\n", ""},
        {"[SysOption]\r\nPassword= Front Desk \r\n", "Front Desk"},
        {"[DoorlockOption]\r\nPassword=elsewhere\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PutFile(path, c.file);
        TSysOption o(path, std::nullopt);
        o.Load();
        EXPECT_EQ(o.Password, c.password);

        o.Save();
        const platform::TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("SysOption", "DoorlockPortNo", "absent"), "8886") << "the rest is saved";
        const std::string stored = ini.ReadString("SysOption", "Password", "absent");
        if (c.password)
            EXPECT_TRUE(IsPasswordDigest(stored) && PasswordMatches(*c.password, stored)) << stored;
        else
            EXPECT_EQ(stored, "absent");
        TSysOption again(path, std::nullopt);
        again.Load();
        EXPECT_EQ(again.Password.has_value(), c.password.has_value());
    }
}

TEST_F(SysOptionTest, DatabaseKeysAreReadByTheProfileRulesAndLeftAsWritten) {
    const struct {
        const char* file;
        const char* connection;
        const char* workstation;
    } cases[] = {
        {"[SysOption]\r\nWriteLog=1\r\n", "", ""},
        {"[database]\r\nconnectionstring =  postgresql://db1,db2/strevan?target_session_attrs=read-write  "
         "\r\n"
         "WORKSTATION= Desk B\r\n",
         "postgresql://db1,db2/strevan?target_session_attrs=read-write", "Desk B"},
        {"[Database]\r\nConnectionString=\r\nWorkstation=\r\n", "", ""},
        {"[DoorlockOption]\r\nConnectionString=postgresql://wrong-section/x\r\n", "", ""},
    };
    for (const auto& c : cases) {
        PutFile(path, c.file);
        TSysOption o = Loaded();
        EXPECT_EQ(o.DatabaseConnectionString, c.connection) << c.file;
        EXPECT_EQ(o.DatabaseWorkstation, c.workstation) << c.file;
        // The operator's lines stay as they were; nothing is added for them.
        o.Save();
        const std::string text = GetFile(path);
        EXPECT_EQ(text.find("[Database]") != std::string::npos, std::string(c.file).find("[Database]") == 0)
            << c.file;
        EXPECT_EQ(Loaded().DatabaseConnectionString, c.connection) << c.file;
    }
}

// The journal follows the file where it says a number, else whether a store
// is there; its days take the default outside 1 to 36500.
TEST_F(SysOptionTest, JournalKeysAndWhereTheJournalIsKept) {
    const struct {
        const char* file;
        std::optional<bool> journal;
        int days;
        bool keptWithoutStore, keptWithStore;
    } cases[] = {
        {"", std::nullopt, 365, false, true},
        {"[Database]\r\nJournal=1\r\nJournalDays=30\r\n", true, 30, true, true},
        {"[Database]\r\nJournal=0\r\nJournalDays=36500\r\n", false, 36500, false, false},
        {"[database]\r\njournal = 2 \r\njournaldays=0\r\n", true, 365, true, true},
        {"[Database]\r\nJournal=\r\nJournalDays=-5\r\n", std::nullopt, 365, false, true},
        {"[Database]\r\nJournal=yes\r\nJournalDays=36501\r\n", std::nullopt, 365, false, true},
        {"[SysOption]\r\nJournal=0\r\n", std::nullopt, 365, false, true},
    };
    for (const auto& c : cases) {
        PutFile(path, c.file);
        const TSysOption o = Loaded();
        EXPECT_EQ(o.DatabaseJournal, c.journal) << c.file;
        EXPECT_EQ(o.DatabaseJournalDays, c.days) << c.file;
        EXPECT_EQ(JournalWanted(o, false), c.keptWithoutStore) << c.file;
        EXPECT_EQ(JournalWanted(o, true), c.keptWithStore) << c.file;
    }
}

TEST_F(SysOptionTest, FiasKeysAreReadByTheProfileRulesAndLeftAsWritten) {
    using Rooms = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* file;
        int32_t port;
        Rooms rooms;
    } cases[] = {
        {"[SysOption]\r\nWriteLog=1\r\n", 0, {}},
        {"[fias]\r\nportno = 0x1392 \r\n[FIASROOMS]\r\n206 = 00,02,06\r\nSuite A=01,10,01\r\n",
         5010,
         {{"206", "00,02,06"}, {"Suite A", "01,10,01"}}},
        {"[Fias]\r\nPortNo=\r\n[FiasRooms]\r\n", 0, {}},
        {"[SysOption]\r\nPortNo=5010\r\n", 0, {}},
    };
    for (const auto& c : cases) {
        PutFile(path, c.file);
        TSysOption o = Loaded();
        EXPECT_EQ(o.FiasPortNo, c.port) << c.file;
        EXPECT_EQ(o.FiasRooms, c.rooms) << c.file;
        // The operator's lines stay as they were; nothing is added for them.
        o.Save();
        const std::string text = GetFile(path);
        EXPECT_NE(text.find(c.file), std::string::npos) << text;
        EXPECT_EQ(Loaded().FiasPortNo, c.port) << c.file;
        EXPECT_EQ(Loaded().FiasRooms, c.rooms) << c.file;
    }
}

} // namespace
