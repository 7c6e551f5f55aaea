#include "app/StartupUnit.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include "BuildConfig.h"
#include "app/CommandLineUnit.h"
#include "app/DataDirectoryUnit.h"
#include "app/MainFormUnit.h"
#include "app/ServiceUnit.h"
#include "app/StrevanCoreUnit.h"
#include "doorlock/StrevanUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/Translation.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

// The windows speak the language of [SysOption] Language; a value that
// names none leaves them Chinese and says so in the log.
void ApplyLanguageSetting() {
    const std::string value = SysOption ? SysOption->Language : std::string();
    const std::optional<platform::ui::TLanguage> language = platform::ui::LanguageOf(value);
    if (!language)
        WriteLogLine("Unknown [SysOption] Language \"" + value + "\"; the windows stay Chinese");
    platform::ui::SetLanguage(language.value_or(platform::ui::TLanguage::Chinese), QStringLiteral("strevan"));
}

// Steps 5 to 9: the application object, the driver, the main window.
// Returns the exit code.
int RunInterface(int argc, char** argv, platform::ui::TTerminationSignals& termination) {
    platform::ui::TApplication application(argc, argv);
    platform::ui::SetUpFonts();
    ApplyLanguageSetting();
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

    int exitCode = 0;
    try {
        TDoorlockSession doorlock;
        TKindsSession kinds;
        RunMainWindow(application, &doorlock.Driver());
    } catch (const std::exception& error) {
        // The last-chance report; the driver is already released.
        std::fprintf(stderr, "strevan: %s\n", error.what());
        WriteLogLine(error.what());
        platform::ui::ShowUnhandledError(error);
        exitCode = 1;
    }
    SetOptionDialogHook({});
    termination.Unwatch();
    return exitCode;
}

} // namespace

int RunStrevan(int argc, char** argv) {
    TCommandLine options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const TCommandLineError& error) {
        std::fprintf(stderr, "strevan: %s\n%s", error.what(), CommandLineHelp());
        return 2;
    }
    // Answered before anything starts: no display, no files.
    if (options.Help) {
        std::fputs(CommandLineHelp(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("strevan %s\n", buildconfig::Version);
        return 0;
    }

    std::string dir;
    try {
        dir = DataDirectory(options.DataDir);
    } catch (const TDataDirectoryError& error) {
        std::fprintf(stderr, "strevan: cannot use the %s\n", error.what());
        return 1;
    }
    // A data directory given on the command line may be shared by a group
    // (the service and the window at the desk): keep what we make there
    // writable for the group.
    if (!options.DataDir.empty()) {
        const mode_t mask = ::umask(0);
        ::umask(mask & ~static_cast<mode_t>(S_IRWXG));
    }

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

    // 1 to 4, undone in reverse when core goes.
    TStrevanCore core(dir, options.Service);
    // 5 to 9.
    return options.Service ? RunService(argc, argv, termination) : RunInterface(argc, argv, termination);
}
