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

namespace {

// A further encoder's store: the program's, with a session of its own. The
// program's store has told already why it cannot be opened.
std::unique_ptr<TDoorlockRecordManager> SiblingStore(const TEncoderIdentity& encoder) {
    if (encoder.Number == 1 || DoorlockRecordManager == nullptr)
        return nullptr;
    auto store = DoorlockRecordManager->Sibling();
    try {
        store->Open();
    } catch (const std::exception&) {
        // Opened again by its first operation.
    }
    return store;
}

// The listening port of encoder number; -1 without settings.
int EncoderPortNo(int number) {
    if (number == 1)
        return SysOption ? SysOption->DoorlockPortNo : -1;
    if (Option)
        for (const TEncoderOption& encoder : Option->Encoders)
            if (encoder.Number == number)
                return encoder.PortNo;
    return -1;
}

void WriteEncoderLines(const std::string& prefix, const std::vector<std::string>& lines) {
    std::vector<std::string> prefixed;
    for (const std::string& line : lines)
        prefixed.push_back(prefix + line);
    WriteLogLines(prefixed);
}

} // namespace

TDoorlockSession::TDoorlockSession(const TEncoderIdentity& encoder)
    : logPrefix_(EncoderLogPrefix(encoder)), portNo_(EncoderPortNo(encoder.Number)),
      store_(SiblingStore(encoder)), driver_(std::make_unique<TStrevan>(Option, encoder.Number, &status_)),
      service_(std::make_unique<TDoorlockService>(device_.get_executor(), driver_.get(),
                                                  store_ ? store_.get() : DoorlockRecordManager, SysOption,
                                                  encoder, &status_)) {
    TOperationNotes notes;
    service_->OpenPort(notes);
    WriteEncoderLines(logPrefix_, notes.LogLines);
    InterfaceKind = 1;
    if (encoder.Number == 1) {
        Doorlock = driver_.get();
        DoorlockService = service_.get();
    }
}

TDoorlockSession::~TDoorlockSession() {
    if (DoorlockService == service_.get()) {
        DoorlockService = nullptr;
        Doorlock = nullptr;
    }
    TOperationNotes notes;
    service_->ClosePort(notes);
    WriteEncoderLines(logPrefix_, notes.LogLines);
    service_.reset();
    device_.join();
}

TDoorlockSessions::TDoorlockSessions() {
    sessions_.push_back(std::make_unique<TDoorlockSession>(
        TEncoderIdentity{1, Option ? Option->Name : std::string(TOption::FirstName)}));
    if (Option)
        for (const TEncoderOption& encoder : Option->Encoders)
            sessions_.push_back(
                std::make_unique<TDoorlockSession>(TEncoderIdentity{encoder.Number, encoder.Name}));
}

TDoorlockSessions::~TDoorlockSessions() {
    while (!sessions_.empty())
        sessions_.pop_back();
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
