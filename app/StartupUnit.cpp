#include "app/StartupUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include "BuildConfig.h"
#include "app/CommandLineUnit.h"
#include "app/DataDirectoryErrorUnit.h"
#include "app/DataDirectoryUnit.h"
#include "app/MainFormUnit.h"
#include "app/ServiceUnit.h"
#include "app/SetPasswordUnit.h"
#include "app/StrevanCoreUnit.h"
#include "doorlock/StrevanUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/Translation.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

// The windows speak the language of [SysOption] Language; a value that
// names none leaves them Chinese and says so in the log.
void ApplyLanguageSetting(const TStrevanCore& core) {
    const std::string value = core.Settings().Language;
    const std::optional<platform::ui::TLanguage> language = platform::ui::LanguageOf(value);
    if (!language)
        core.Log().Write("Unknown [SysOption] Language \"" + value + "\"; the windows stay Chinese");
    platform::ui::SetLanguage(language.value_or(platform::ui::TLanguage::Chinese), QStringLiteral("strevan"));
}

// Whether a window can be shown: a display named in the environment or on
// the command line. Without one Qt ends the program before any message.
bool DisplayGiven(int argc, char** argv) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(variable); value && *value)
            return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display")
            return true;
    }
    return false;
}

// On standard error, and for the window in a message box: a desk user
// started from the menu reads no standard error. The box speaks the
// directory's language when its settings can be read at all.
void ReportUnusableDataDirectory(const TDataDirectoryError& error, const TCommandLine& options, int argc,
                                 char** argv) {
    std::fprintf(stderr, "strevan: cannot use the %s\n", error.what());
    if (!error.GroupToJoin().empty())
        std::fprintf(stderr,
                     "strevan: members of the group %s may use it: sudo adduser %s %s, then log in again\n",
                     error.GroupToJoin().c_str(), UserName().c_str(), error.GroupToJoin().c_str());
    if (options.Service || options.SetPassword || !DisplayGiven(argc, argv))
        return;
    platform::ui::TApplication application(argc, argv);
    platform::ui::SetUpFonts();
    const platform::TIniFile settings(error.Dir() + "/Option.ini");
    platform::ui::SetLanguage(platform::ui::LanguageOf(settings.ReadString("SysOption", "Language", ""))
                                  .value_or(platform::ui::TLanguage::Chinese),
                              QStringLiteral("strevan"));
    ShowDataDirectoryError(error);
}

// Steps 5 to 9: the application object, the driver, the main window.
// Returns the exit code.
int RunInterface(int argc, char** argv, platform::ui::TTerminationSignals& termination,
                 const TStrevanCore& core) {
    platform::ui::TApplication application(argc, argv);
    platform::ui::SetUpFonts();
    ApplyLanguageSetting(core);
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
        TDoorlockSession doorlock(core);
        TKindsSession kinds;
        RunMainWindow(application, &doorlock.Driver(),
                      THandlerServices{.Memo = nullptr,
                                       .Doorlock = &doorlock.Service(),
                                       .Hand = &kinds.Hand(),
                                       .Member = &kinds.Member(),
                                       .Police = &kinds.Police()},
                      FiasEncoders(doorlock));
    } catch (const std::exception& error) {
        // The last-chance report; the driver is already released.
        std::fprintf(stderr, "strevan: %s\n", error.what());
        core.Log().Write(error.what());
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
        std::fprintf(stderr, "strevan: %s\n%s", error.what(), CommandLineHelp().c_str());
        return 2;
    }
    // Answered before anything starts: no display, no files.
    if (options.Help) {
        std::fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("strevan %s\n", buildconfig::Version);
        return 0;
    }

    std::string dir;
    try {
        dir = DataDirectory(options.DataDir, buildconfig::DataDirectory);
    } catch (const TDataDirectoryError& error) {
        ReportUnusableDataDirectory(error, options, argc, argv);
        return 1;
    }
    // A data directory other than the program's may be shared by a group
    // (the service and the window at the desk): keep what we make there
    // writable for the group.
    if (!options.DataDir.empty() || *buildconfig::DataDirectory != '\0') {
        const mode_t mask = ::umask(0);
        ::umask(mask & ~static_cast<mode_t>(S_IRWXG));
    }
    if (options.SetPassword)
        return RunSetPassword(dir);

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
    return options.Service ? RunService(argc, argv, termination, core)
                           : RunInterface(argc, argv, termination, core);
}
