#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/EncoderStatusUnit.h"
#include "request/ActivityUnit.h"
#include "server/FiasKeyHandlerUnit.h"
#include "settings/LogSinkUnit.h"

class TCardJournalWriter;
class TDoorlockRecordManager;
class TDoorlockService;
class TFiasServer;
class TGuardedHand;
class TGuardedMember;
class TGuardedPolice;
class TLogFile;
class TOption;
class TStrevan;
class TSysOption;

// What the window and the service share, set up in this order and released
// in reverse: the lock settings, the system settings, the log of the start
// date and the record store with its card journal, all in the data
// directory. The process-wide pointers are bound for the windows while the
// object lives.
class TStrevanCore {
public:
    // dataDir ends with a separator. logToStandardError: every log line also
    // goes to standard error. The program runs on without its database; the
    // reason is logged.
    TStrevanCore(const std::string& dataDir, bool logToStandardError);
    ~TStrevanCore();

    TStrevanCore(const TStrevanCore&) = delete;
    TStrevanCore& operator=(const TStrevanCore&) = delete;

    TOption& LockSettings() const { return *option_; }
    TSysOption& Settings() const { return *sysOption_; }
    TLogFile& Log() const { return *logFile_; }
    // None when it could not even be made.
    TDoorlockRecordManager* Store() const { return store_.get(); }
    // The card journal's writer the store was handed; none while no journal
    // is kept.
    TCardJournalWriter* Journal() const { return journal_.get(); }

private:
    std::unique_ptr<TOption> option_;
    std::unique_ptr<TSysOption> sysOption_;
    std::unique_ptr<TLogFile> logFile_;
    std::unique_ptr<TCardJournalWriter> journal_;
    std::unique_ptr<TDoorlockRecordManager> store_;
};

// One encoder for the run, after the application object and the core: its
// driver on the lock settings, the thread its operations run on and its
// door-lock service over the store and the settings (a further encoder over
// a sibling of the store: the same data, a session of its own); the port
// opened (the driver's result goes to the encoder's log; the program runs
// either way) and the interface kind set to the door lock. The first
// encoder's session binds its driver for the windows (Doorlock); the
// service is handed to whoever uses it. Unbinds, writes the card journal's
// queued rows, closes the port and releases all of it when it goes.
class TDoorlockSession {
public:
    explicit TDoorlockSession(const TStrevanCore& core, const TEncoderIdentity& encoder = {});
    ~TDoorlockSession();

    TDoorlockSession(const TDoorlockSession&) = delete;
    TDoorlockSession& operator=(const TDoorlockSession&) = delete;

    TStrevan& Driver() { return *driver_; }
    TDoorlockService& Service() { return *service_; }
    // Where the encoder's lines go: the core's log, a further encoder's
    // lines beginning with its name.
    const TLogSink& Log() const { return log_; }
    // The port its listener takes: the settings' when the session began.
    int PortNo() const { return portNo_; }

private:
    const TLogSink log_;
    const int portNo_;
    TEncoderStatus status_;
    std::unique_ptr<TDoorlockRecordManager> store_; // a further encoder's own
    TCardJournalWriter* const journal_;
    std::unique_ptr<TStrevan> driver_;
    asio::thread_pool device_{1};
    std::unique_ptr<TDoorlockService> service_;
};

// Every encoder of the core's lock settings, the first first, each in its
// session; released in reverse.
class TDoorlockSessions {
public:
    explicit TDoorlockSessions(const TStrevanCore& core);
    ~TDoorlockSessions();

    TDoorlockSessions(const TDoorlockSessions&) = delete;
    TDoorlockSessions& operator=(const TDoorlockSessions&) = delete;

    std::size_t Count() const { return sessions_.size(); }
    TDoorlockSession& operator[](std::size_t i) { return *sessions_[i]; }
    TDoorlockSession& First() { return *sessions_.front(); }

private:
    std::vector<std::unique_ptr<TDoorlockSession>> sessions_;
};

// The hand-tag, member-card and police devices for the run: a thread for
// each and each device's service over the device start-up attached
// (HandDevice, MemberDevice, PoliceDevice; this program attaches none, so
// every call fails), handed to whoever uses them. Releases them when it
// goes.
class TKindsSession {
public:
    TKindsSession();
    ~TKindsSession();

    TKindsSession(const TKindsSession&) = delete;
    TKindsSession& operator=(const TKindsSession&) = delete;

    TGuardedHand& Hand() { return *hand_; }
    TGuardedMember& Member() { return *member_; }
    TGuardedPolice& Police() { return *police_; }

private:
    asio::thread_pool devices_{3};
    std::unique_ptr<TGuardedHand> hand_;
    std::unique_ptr<TGuardedMember> member_;
    std::unique_ptr<TGuardedPolice> police_;
};

// The encoders as the FIAS key records name them: each by its number, the
// first key coder 1, [EncoderN] key coder N.
std::vector<TFiasEncoder> FiasEncoders(TDoorlockSessions& doorlocks);

// The listener for FIAS key records when the settings' [Fias] PortNo names a
// port, over encoders (a record's KC chooses one by name), started under the
// XML listener's settings with the [FiasRooms] map, writing to log and
// telling activity (none: no one) of each key record; none otherwise. The
// services, settings and activity outlive the listener. Throws
// std::runtime_error when it cannot listen.
std::unique_ptr<TFiasServer> StartFiasServer(std::vector<TFiasEncoder> encoders, const TSysOption& settings,
                                             TLogSink log, TActivityListener* activity = nullptr);
