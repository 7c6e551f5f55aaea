#include "app/StartupUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/resource.h>

#include <QCoreApplication>

#include "app/MainFormUnit.h"
#include "app/ScreenshotTourUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

std::string ProgramDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::filesystem::filesystem_error("cannot find the program's directory", "/proc/self/exe",
                                                error);
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

namespace {

// Steps 5 to 9: the application object, the driver, the main window.
// Returns the exit code.
int RunInterface(int argc, char** argv, platform::ui::TTerminationSignals& termination) {
    platform::ui::TApplication application(argc, argv);
    platform::ui::SetUpFonts();
    // The main window's close ends the run, not the last window closing.
    application.setQuitOnLastWindowClosed(false);
    // A termination signal closes the window as a permitted close would, and
    // ends every dialog still open over it.
    termination.Watch([] {
        if (MainForm)
            MainForm->CloseWithoutPassword();
        QCoreApplication::exit(0);
    });
    SetOptionDialogHook(&ShowLockOptionDialog);
    if (const char* dir = std::getenv("STREVAN_SCREENSHOT_DIR"); dir && *dir)
        StartScreenshotTour(dir);

    int exitCode = 0;
    std::unique_ptr<TStrevan> driver;
    try {
        driver = std::make_unique<TStrevan>();
        // The driver logs its own result; the program runs either way.
        driver->OpenPort();
        RunMainWindow(application, driver.get());
        driver->ClosePort();
    } catch (const std::exception& error) {
        // The last-chance report; the driver is still released below.
        std::fprintf(stderr, "strevan: %s\n", error.what());
        WriteLogLine(error.what());
        platform::ui::ShowUnhandledError(error);
        exitCode = 1;
    }
    driver.reset();
    Doorlock = nullptr;
    SetOptionDialogHook({});
    termination.Unwatch();
    return exitCode;
}

} // namespace

int RunStrevan(int argc, char** argv) {
    // First of all, so a signal during start-up is kept for the main loop.
    platform::ui::TTerminationSignals termination;
    // A peer that goes away must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Every connection holds a descriptor and the listener sets no limit on
    // connections: allow as many as the system lets this process have.
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    const std::string dir = ProgramDirectory();

    // 1. Lock settings.
    auto option = std::make_unique<TOption>(dir + "Option.ini");
    Option = option.get();
    Option->Load();

    // 2. System settings.
    auto sysOption = std::make_unique<TSysOption>(dir + "Option.ini");
    SysOption = sysOption.get();
    SysOption->Load();

    // 3. The log of the start date, for the whole run.
    auto logFile = std::make_unique<TLogFile>(dir + platform::FormatDateCompact(platform::Now()) + ".LOG");
    LogFile = logFile.get();

    // 4. The record store; the program runs on without its database.
    std::unique_ptr<TDoorlockRecordManager> store;
    try {
        store = std::make_unique<TDoorlockRecordManager>(dir, SysOption->DatabaseConnectionString,
                                                         SysOption->DatabaseWorkstation);
        DoorlockRecordManager = store.get();
        store->Open();
    } catch (const std::exception& error) {
        LogFile->Write(error.what());
    }

    // 5 to 9.
    const int exitCode = RunInterface(argc, argv, termination);

    // Shut-down, the reverse of steps 4 and 3; the settings go last.
    DoorlockRecordManager = nullptr;
    store.reset();
    LogFile = nullptr;
    logFile.reset();
    SysOption = nullptr;
    sysOption.reset();
    Option = nullptr;
    option.reset();
    return exitCode;
}
