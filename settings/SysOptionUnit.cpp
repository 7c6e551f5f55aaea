#include "settings/SysOptionUnit.h"

#include "platform/ini/IniFile.h"
#include "platform/text/TextUtils.h"
#include "settings/PasswordUnit.h"

TSysOption* SysOption = nullptr;

namespace {
const std::string SysSection = "SysOption";
const std::string DoorlockSection = "DoorlockOption";
const std::string DatabaseSection = "Database";
const std::string FiasSection = "Fias";
const std::string FiasRoomsSection = "FiasRooms";
} // namespace

TSysOption::TSysOption(std::string fileName, std::optional<std::string> initialPassword)
    : FileName(std::move(fileName)), initialPassword_(std::move(initialPassword)) {}

void TSysOption::Load() {
    const platform::TIniFile ini(FileName);
    // No value holds a line break, so this default tells an absent key from
    // an empty password.
    const std::string absent = "\n";
    const std::string password = ini.ReadString(SysSection, "Password", absent);
    Password = password == absent ? initialPassword_ : password;
    DoorlockPortNo = ini.ReadInteger(SysSection, "DoorlockPortNo", 8886);
    HandPortNo = ini.ReadInteger(SysSection, "HandPortNo", 8886);
    PolicePortNo = ini.ReadInteger(SysSection, "PolicePortNo", 8885);
    MemberPortNo = ini.ReadInteger(SysSection, "MemberPortNo", 8883);
    ScanPortNo = ini.ReadInteger(SysSection, "ScanPortNo", 8881);
    WriteLog = ini.ReadBool(SysSection, "WriteLog", true);
    ListenAddress = ini.ReadString(SysSection, "ListenAddress", "0.0.0.0");
    AllowedPeers = ini.ReadString(SysSection, "AllowedPeers", "");
    MaxConnections = ini.ReadInteger(SysSection, "MaxConnections", 0);
    MaxConnectionsPerPeer = ini.ReadInteger(SysSection, "MaxConnectionsPerPeer", 0);
    IdleTimeout = ini.ReadInteger(SysSection, "IdleTimeout", 0);
    SendTimeout = ini.ReadInteger(SysSection, "SendTimeout", 10);
    if (SendTimeout < 1) {
        SendTimeout = 10;
    }
    Language = ini.ReadString(SysSection, "Language", "");

    DelayMinutes = ini.ReadInteger(DoorlockSection, "DelayMinutes", 0);
    DelayMinutes2 = ini.ReadInteger(DoorlockSection, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.ReadBool(DoorlockSection, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(DoorlockSection, "SaveDoorlockRecord", false);
    AutoReadDoorCard = ini.ReadBool(DoorlockSection, "AutoReadDoorCard", false);
    PmsServer = ini.ReadString(DoorlockSection, "PmsServer", "127.0.0.1");
    PmsServerPort = ini.ReadInteger(DoorlockSection, "PmsServerPort", 9873);

    DatabaseConnectionString = ini.ReadString(DatabaseSection, "ConnectionString", "");
    DatabaseWorkstation = ini.ReadString(DatabaseSection, "Workstation", "");
    DatabaseTimeout = ini.ReadInteger(DatabaseSection, "Timeout", 5);
    if (DatabaseTimeout < 1 || DatabaseTimeout > 600) {
        DatabaseTimeout = 5;
    }
    int32_t journal = 0;
    if (platform::TryStrToInt(ini.ReadString(DatabaseSection, "Journal", ""), journal)) {
        DatabaseJournal = journal != 0;
    } else {
        DatabaseJournal.reset();
    }
    DatabaseJournalDays = ini.ReadInteger(DatabaseSection, "JournalDays", 365);
    if (DatabaseJournalDays < 1 || DatabaseJournalDays > 36500) {
        DatabaseJournalDays = 365;
    }

    FiasPortNo = ini.ReadInteger(FiasSection, "PortNo", 0);
    FiasRooms = ini.ReadSectionValues(FiasRoomsSection);
}

bool JournalWanted(const TSysOption& settings, bool storeThere) {
    return settings.DatabaseJournal.value_or(storeThere);
}

void TSysOption::Save() {
    platform::TIniFile ini(FileName);
    // The file never holds the password in the clear; a digest is kept as is.
    if (Password && !IsPasswordDigest(*Password))
        Password = MakePasswordDigest(*Password);
    if (Password)
        ini.WriteString(SysSection, "Password", *Password);
    ini.WriteInteger(SysSection, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(SysSection, "HandPortNo", HandPortNo);
    ini.WriteInteger(SysSection, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(SysSection, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(SysSection, "ScanPortNo", ScanPortNo);
    ini.WriteBool(SysSection, "WriteLog", WriteLog);
    ini.WriteString(SysSection, "ListenAddress", ListenAddress);
    ini.WriteString(SysSection, "AllowedPeers", AllowedPeers);
    ini.WriteInteger(SysSection, "MaxConnections", MaxConnections);
    ini.WriteInteger(SysSection, "MaxConnectionsPerPeer", MaxConnectionsPerPeer);
    ini.WriteInteger(SysSection, "IdleTimeout", IdleTimeout);

    ini.WriteInteger(DoorlockSection, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(DoorlockSection, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.WriteBool(DoorlockSection, "AutoReadDoorCard", AutoReadDoorCard);
    ini.WriteString(DoorlockSection, "PmsServer", PmsServer);
    ini.WriteInteger(DoorlockSection, "PmsServerPort", PmsServerPort);
}
