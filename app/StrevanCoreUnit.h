#pragma once

#include <memory>
#include <string>

#include <asio/thread_pool.hpp>

class TDoorlockRecordManager;
class TDoorlockService;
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
// directory. The process-wide
// pointers are bound while the object lives.
class TStrevanCore {
public:
    // dataDir ends with a separator. logToStandardError: every log line also
    // goes to standard error. The program runs on without its database; the
    // reason is logged.
    TStrevanCore(const std::string& dataDir, bool logToStandardError);
    ~TStrevanCore();

    TStrevanCore(const TStrevanCore&) = delete;
    TStrevanCore& operator=(const TStrevanCore&) = delete;

private:
    std::unique_ptr<TOption> option_;
    std::unique_ptr<TSysOption> sysOption_;
    std::unique_ptr<TLogFile> logFile_;
    std::unique_ptr<TDoorlockRecordManager> store_;
};

// The encoder for the run, after the application object and the core: its
// driver on the lock settings, the thread its operations run on and its
// door-lock service over the store and the settings; the port opened (the
// driver logs its result; the program runs either way) and the interface
// kind set to the door lock. Binds the driver and the service for the
// windows (Doorlock, DoorlockService). Unbinds, closes the port and
// releases all of it when it goes.
class TDoorlockSession {
public:
    TDoorlockSession();
    ~TDoorlockSession();

    TDoorlockSession(const TDoorlockSession&) = delete;
    TDoorlockSession& operator=(const TDoorlockSession&) = delete;

    TStrevan& Driver() { return *driver_; }
    TDoorlockService& Service() { return *service_; }

private:
    std::unique_ptr<TStrevan> driver_;
    asio::thread_pool device_{1};
    std::unique_ptr<TDoorlockService> service_;
};

// The hand-tag, member-card and police devices for the run: a thread for
// each and each device's service over the device start-up attached
// (HandDevice, MemberDevice, PoliceDevice; this program attaches none, so
// every call fails). Binds the services for the windows (GuardedHandDevice,
// GuardedMemberDevice, GuardedPoliceDevice). Unbinds and releases them when
// it goes.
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
