#pragma once

// Helpers for the form tests of the program: the process-wide settings on a
// temporary program directory, with the form driving of support/Forms.h.

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/OptionUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"
#include "request/InterfaceStateUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/PasswordUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Files.h"
#include "support/Forms.h"
#include "support/RecordingDoorlock.h"
#include "support/TempDir.h"

namespace formtest {

using testsupport::GetFile;
using testsupport::PutFile;

// The process-wide objects on a fresh program directory: the lock and system
// settings loaded from its Option.ini (written first by the test when it
// wants one), the log, no driver, no store, kind 1. Everything is reset
// afterwards.
class TProgramFixture : public ::testing::Test {
protected:
    void SetUp() override { InterfaceKind = 1; }

    void TearDown() override {
        service.reset();
        Doorlock = nullptr;
        DoorlockRecordManager = nullptr;
        LogFile = nullptr;
        SysOption = nullptr;
        Option = nullptr;
        InterfaceKind = 0;
        platform::SetClock({});
    }

    std::string IniPath() const { return dir.File("Option.ini"); }
    std::string LogPath() const { return dir.File("test.LOG"); }
    std::string ProgramDir() const { return dir.Str() + "/"; }

    // The password that applies while the settings file holds none: the
    // build's, or a stand-in where the build has none.
    static std::string Initial() { return InitialPassword().value_or("Desk Initial 1"); }

    // Creates and loads the settings objects, as start-up does; initial
    // applies while the settings file holds no password.
    void LoadSettings(std::optional<std::string> initial = Initial()) {
        option = std::make_unique<TOption>(IniPath());
        option->Load();
        Option = option.get();
        sysOption = std::make_unique<TSysOption>(IniPath(), std::move(initial));
        sysOption->Load();
        SysOption = sysOption.get();
        logFile = std::make_unique<TLogFile>(LogPath(), false, sysOption.get());
        LogFile = logFile.get();
    }

    void SetNow(platform::TDateTime now) {
        platform::SetClock([now] { return now; });
    }

    // The door-lock service over the driver, store and settings set by now;
    // a recording driver learns it is the service's.
    void BindService() {
        service = std::make_unique<TDoorlockService>(devices.get_executor(), Doorlock, DoorlockRecordManager,
                                                     SysOption);
        if (auto* recording = dynamic_cast<testsupport::RecordingDoorlock*>(Doorlock))
            recording->service = service.get();
    }

    // What start-up hands the main window: the door-lock service above, once
    // bound, and no other kind's.
    THandlerServices Services() const { return THandlerServices{.Memo = nullptr, .Doorlock = service.get()}; }

    std::string LogText() const { return GetFile(LogPath()); }

    // Where the windows' dialogs write: the log above, once loaded.
    TLogSink Log() const { return logFile ? TLogSink(*logFile) : TLogSink(); }

    testsupport::TempDir dir{"strevan-forms"};
    asio::thread_pool devices{1};
    std::unique_ptr<TDoorlockService> service;
    std::unique_ptr<TOption> option;
    std::unique_ptr<TSysOption> sysOption;
    std::unique_ptr<TLogFile> logFile;
};

} // namespace formtest
