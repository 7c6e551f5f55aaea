#include "app/StrevanCoreUnit.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/CardJournalWriterUnit.h"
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
#include "server/FiasServerUnit.h"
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

    // 5. The card journal, by default wherever a store is there; its old
    // rows go now and once a day.
    std::error_code noFile;
    const bool storeThere = !sysOption_->DatabaseConnectionString.empty() ||
                            std::filesystem::exists(dataDir + "Client.mdb", noFile);
    if (store_ && JournalWanted(*sysOption_, storeThere)) {
        journal_ =
            std::make_unique<TCardJournalWriter>(store_->ConnectionString, sysOption_->DatabaseTimeout * 1000,
                                                 sysOption_->DatabaseJournalDays, TLogSink(*logFile_));
        store_->StartJournal(*journal_);
    }
}

TStrevanCore::~TStrevanCore() {
    // The reverse of steps 5 to 3: the store before the journal it writes
    // to, the journal's last rows before the log; the settings go last.
    DoorlockRecordManager = nullptr;
    store_.reset();
    journal_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    sysOption_.reset();
    Option = nullptr;
    option_.reset();
}

namespace {

// A further encoder's store: the core's, with a session of its own. The
// core's store has told already why it cannot be opened.
std::unique_ptr<TDoorlockRecordManager> SiblingStore(const TStrevanCore& core,
                                                     const TEncoderIdentity& encoder) {
    if (encoder.Number == 1 || core.Store() == nullptr)
        return nullptr;
    auto store = core.Store()->Sibling();
    if (core.Journal() != nullptr)
        store->StartJournal(*core.Journal());
    try {
        store->Open();
    } catch (const std::exception&) {
        // Opened again by its first operation.
    }
    return store;
}

// The listening port of encoder number; -1 when the settings have none.
int EncoderPortNo(const TStrevanCore& core, int number) {
    if (number == 1)
        return core.Settings().DoorlockPortNo;
    for (const TEncoderOption& encoder : core.LockSettings().Encoders)
        if (encoder.Number == number)
            return encoder.PortNo;
    return -1;
}

} // namespace

TDoorlockSession::TDoorlockSession(const TStrevanCore& core, const TEncoderIdentity& encoder)
    : log_(core.Log(), EncoderLogPrefix(encoder)), portNo_(EncoderPortNo(core, encoder.Number)),
      store_(SiblingStore(core, encoder)), journal_(core.Journal()),
      driver_(std::make_unique<TStrevan>(&core.LockSettings(), encoder.Number, &status_)),
      service_(std::make_unique<TDoorlockService>(device_.get_executor(), driver_.get(),
                                                  store_ ? store_.get() : core.Store(), &core.Settings(),
                                                  encoder, &status_)) {
    TOperationNotes notes;
    service_->OpenPort(notes);
    log_.Write(notes.LogLines);
    InterfaceKind = 1;
    if (encoder.Number == 1)
        Doorlock = driver_.get();
}

TDoorlockSession::~TDoorlockSession() {
    if (Doorlock == driver_.get())
        Doorlock = nullptr;
    // The journal's last rows before the encoder's last line.
    if (journal_ != nullptr) {
        journal_->Flush();
    }
    TOperationNotes notes;
    service_->ClosePort(notes);
    log_.Write(notes.LogLines);
    service_.reset();
    device_.join();
}

TDoorlockSessions::TDoorlockSessions(const TStrevanCore& core) {
    const TOption& settings = core.LockSettings();
    sessions_.push_back(std::make_unique<TDoorlockSession>(core, TEncoderIdentity{1, settings.Name}));
    for (const TEncoderOption& encoder : settings.Encoders)
        sessions_.push_back(
            std::make_unique<TDoorlockSession>(core, TEncoderIdentity{encoder.Number, encoder.Name}));
}

TDoorlockSessions::~TDoorlockSessions() {
    while (!sessions_.empty())
        sessions_.pop_back();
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

std::vector<TFiasEncoder> FiasEncoders(TDoorlockSessions& doorlocks) {
    std::vector<TFiasEncoder> encoders;
    for (std::size_t i = 0; i < doorlocks.Count(); ++i) {
        TDoorlockService& service = doorlocks[i].Service();
        encoders.push_back({std::to_string(service.Identity().Number), service});
    }
    return encoders;
}

std::unique_ptr<TFiasServer> StartFiasServer(std::vector<TFiasEncoder> encoders, const TSysOption& settings,
                                             TLogSink log, TActivityListener* activity) {
    if (settings.FiasPortNo <= 0)
        return nullptr;
    auto server = std::make_unique<TFiasServer>(std::move(encoders), &settings, std::move(log), activity);
    server->Start(settings.FiasPortNo);
    return server;
}
