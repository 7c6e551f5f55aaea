#include "app/StrevanCoreUnit.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/ini/IniFile.h"
#include "settings/InterfaceStateUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

// A settings file that is none leaves every setting at its default, the
// password and the ports included: said once, in the log and on standard
// error.
void ReportUnreadableSettings(const std::string& fileName) {
    const std::string why = platform::TIniFile(fileName).Unreadable();
    if (why.empty())
        return;
    const std::string line =
        "The settings file " + fileName + " cannot be read: " + why + "; every setting takes its default.";
    LogFile->Write(line);
    if (!LogFile->EchoToStandardError)
        std::fprintf(stderr, "strevan: %s\n", line.c_str());
}

} // namespace

TStrevanCore::TStrevanCore(const std::string& dataDir, bool logToStandardError) {
    // 1. Lock settings.
    option_ = std::make_unique<TOption>(dataDir + "Option.ini");
    Option = option_.get();
    Option->Load();

    // 2. System settings.
    sysOption_ = std::make_unique<TSysOption>(dataDir + "Option.ini");
    SysOption = sysOption_.get();
    SysOption->Load();

    // 3. The log of the start date, for the whole run.
    logFile_ = std::make_unique<TLogFile>(dataDir + platform::FormatDateCompact(platform::Now()) + ".LOG",
                                          logToStandardError);
    LogFile = logFile_.get();
    ReportUnreadableSettings(dataDir + "Option.ini");

    // 4. The record store; the program runs on without its database.
    try {
        store_ = std::make_unique<TDoorlockRecordManager>(dataDir, SysOption->DatabaseConnectionString,
                                                          SysOption->DatabaseWorkstation,
                                                          SysOption->DatabaseTimeout * 1000);
        DoorlockRecordManager = store_.get();
        store_->Open();
    } catch (const std::exception& error) {
        LogFile->Write(error.what());
    }

    // 5. The card journal, by default wherever a store is there; its old
    // rows go now and once a day.
    std::error_code noFile;
    const bool storeThere = !SysOption->DatabaseConnectionString.empty() ||
                            std::filesystem::exists(dataDir + "Client.mdb", noFile);
    if (store_ && JournalWanted(*SysOption, storeThere)) {
        store_->StartJournal(SysOption->DatabaseJournalDays);
    }
}

TStrevanCore::~TStrevanCore() {
    // The reverse of steps 5 to 3 (the journal goes with the store); the
    // settings go last.
    DoorlockRecordManager = nullptr;
    store_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    sysOption_.reset();
    Option = nullptr;
    option_.reset();
}

TDoorlockSession::TDoorlockSession()
    : driver_(std::make_unique<TStrevan>(Option)),
      service_(std::make_unique<TDoorlockService>(device_.get_executor(), driver_.get(),
                                                  DoorlockRecordManager, SysOption)) {
    TOperationNotes notes;
    service_->OpenPort(notes);
    WriteLogLines(notes.LogLines);
    InterfaceKind = 1;
    Doorlock = driver_.get();
    DoorlockService = service_.get();
}

TDoorlockSession::~TDoorlockSession() {
    DoorlockService = nullptr;
    Doorlock = nullptr;
    // The journal's last rows before the encoder's last line.
    if (DoorlockRecordManager != nullptr) {
        DoorlockRecordManager->FlushJournal();
    }
    TOperationNotes notes;
    service_->ClosePort(notes);
    WriteLogLines(notes.LogLines);
    service_.reset();
    device_.join();
}

TKindsSession::TKindsSession()
    : hand_(std::make_unique<TGuardedHand>(devices_.get_executor(), HandDevice)),
      member_(std::make_unique<TGuardedMember>(devices_.get_executor(), MemberDevice)),
      police_(std::make_unique<TGuardedPolice>(devices_.get_executor(), PoliceDevice)) {
    GuardedHandDevice = hand_.get();
    GuardedMemberDevice = member_.get();
    GuardedPoliceDevice = police_.get();
}

TKindsSession::~TKindsSession() {
    GuardedPoliceDevice = nullptr;
    GuardedMemberDevice = nullptr;
    GuardedHandDevice = nullptr;
    police_.reset();
    member_.reset();
    hand_.reset();
    devices_.join();
}
