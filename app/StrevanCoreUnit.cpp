#include "app/StrevanCoreUnit.h"

#include <cstdio>
#include <exception>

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
#include "request/InterfaceStateUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

// A settings file that is none leaves every setting at its default, the
// password and the ports included: said once, in the log and on standard
// error.
void ReportUnreadableSettings(const std::string& fileName, TLogFile& log) {
    const std::string why = platform::TIniFile(fileName).Unreadable();
    if (why.empty())
        return;
    const std::string line =
        "The settings file " + fileName + " cannot be read: " + why + "; every setting takes its default.";
    log.Write(line);
    if (!log.EchoToStandardError)
        std::fprintf(stderr, "strevan: %s\n", line.c_str());
}

} // namespace

TStrevanCore::TStrevanCore(const std::string& dataDir, bool logToStandardError) {
    // 1. Lock settings.
    option_ = std::make_unique<TOption>(dataDir + "Option.ini");
    Option = option_.get();
    option_->Load();

    // 2. System settings.
    sysOption_ = std::make_unique<TSysOption>(dataDir + "Option.ini");
    SysOption = sysOption_.get();
    sysOption_->Load();

    // 3. The log of the start date, for the whole run.
    logFile_ = std::make_unique<TLogFile>(dataDir + platform::FormatDateCompact(platform::Now()) + ".LOG",
                                          logToStandardError, sysOption_.get());
    LogFile = logFile_.get();
    ReportUnreadableSettings(dataDir + "Option.ini", *logFile_);

    // 4. The record store; the program runs on without its database.
    try {
        store_ = std::make_unique<TDoorlockRecordManager>(dataDir, sysOption_->DatabaseConnectionString,
                                                          sysOption_->DatabaseWorkstation,
                                                          sysOption_->DatabaseTimeout * 1000);
        DoorlockRecordManager = store_.get();
        store_->Open();
    } catch (const std::exception& error) {
        logFile_->Write(error.what());
    }
}

TStrevanCore::~TStrevanCore() {
    // The reverse of steps 4 and 3; the settings go last.
    DoorlockRecordManager = nullptr;
    store_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    sysOption_.reset();
    Option = nullptr;
    option_.reset();
}

TDoorlockSession::TDoorlockSession(const TStrevanCore& core)
    : log_(core.Log()), driver_(std::make_unique<TStrevan>(&core.LockSettings())),
      service_(std::make_unique<TDoorlockService>(device_.get_executor(), driver_.get(), core.Store(),
                                                  &core.Settings())) {
    TOperationNotes notes;
    service_->OpenPort(notes);
    TLogSink(log_).Write(notes.LogLines);
    InterfaceKind = 1;
    Doorlock = driver_.get();
}

TDoorlockSession::~TDoorlockSession() {
    Doorlock = nullptr;
    TOperationNotes notes;
    service_->ClosePort(notes);
    TLogSink(log_).Write(notes.LogLines);
    service_.reset();
    device_.join();
}

TKindsSession::TKindsSession()
    : hand_(std::make_unique<TGuardedHand>(devices_.get_executor(), HandDevice)),
      member_(std::make_unique<TGuardedMember>(devices_.get_executor(), MemberDevice)),
      police_(std::make_unique<TGuardedPolice>(devices_.get_executor(), PoliceDevice)) {}

TKindsSession::~TKindsSession() {
    police_.reset();
    member_.reset();
    hand_.reset();
    devices_.join();
}
