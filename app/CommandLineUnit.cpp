#include "app/CommandLineUnit.h"

#include <cstring>
#include <string_view>

#include "BuildConfig.h"

namespace {

// Qt's own options of a window program (QGuiApplication, QApplication and its
// X11 platform), which Qt takes out of argv itself. Qt reads each with one
// dash or two.
struct TQtOption {
    std::string_view name;
    bool value;  // the next argument is its value
    bool equals; // "-name=value" is its value too
};

constexpr TQtOption QtOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"display", true, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"name", true, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"reverse", false, false},
    {"widgetcount", false, false},
    {"nograb", false, false},
    {"dograb", false, false},
    {"sync", false, false},
    {"testability", false, false},
};

// How many arguments the Qt option at arg takes with it: -1 when arg is none
// of Qt's options, 0 or 1 otherwise.
int QtOptionValues(std::string_view arg) {
    if (!arg.starts_with('-'))
        return -1;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const TQtOption& option : QtOptions) {
        if (option.name != name)
            continue;
        if (name.size() == arg.size())
            return option.value ? 1 : 0;
        return option.equals ? 0 : -1;
    }
    return -1;
}

} // namespace

TCommandLine ParseCommandLine(int& argc, char** argv) {
    TCommandLine result;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            result.Help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            result.Version = true;
        } else if (std::strcmp(arg, "--service") == 0) {
            result.Service = true;
        } else if (std::strcmp(arg, "--set-password") == 0) {
            result.SetPassword = true;
        } else if (std::strcmp(arg, "--data-dir") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                throw TCommandLineError("--data-dir needs a directory");
            result.DataDir = argv[++i];
        } else if (std::strncmp(arg, "--data-dir=", 11) == 0) {
            result.DataDir = arg + 11;
            if (result.DataDir.empty())
                throw TCommandLineError("--data-dir needs a directory");
        } else if (const int values = QtOptionValues(arg); values >= 0) {
            if (i + values >= argc)
                throw TCommandLineError(std::string(arg) + " needs a value");
            for (int taken = 0; taken <= values; ++taken)
                argv[kept++] = argv[i + taken];
            i += values;
        } else if (arg[0] == '-') {
            throw TCommandLineError(std::string("unknown option ") + arg);
        } else {
            throw TCommandLineError(std::string("unexpected argument ") + arg);
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    if (result.Service && result.SetPassword)
        throw TCommandLineError("--service and --set-password cannot go together");
    // Qt's options mean something to the window only; elsewhere they would
    // pass unnoticed.
    if ((result.Service || result.SetPassword) && argc > 1)
        throw TCommandLineError(std::string(argv[1]) + " is an option of the window");
    return result;
}

std::string CommandLineHelp() {
    const std::string installed = buildconfig::DataDirectory;
    return "Usage: strevan [--data-dir DIR] [Qt options]\n"
           "       strevan --service [--data-dir DIR]\n"
           "       strevan --set-password [--data-dir DIR]\n"
           "       strevan --help | --version\n"
           "The hotel front-desk key-card interface: listens for the PMS on TCP and\n"
           "drives the card encoder.\n"
           "  --data-dir DIR  keep Option.ini, the daily logs and Client.mdb in DIR\n"
           "                  (default: " +
           (installed.empty() ? std::string("the program's directory") : installed) +
           "); DIR must exist\n"
           "                  and be writable\n"
           "  --service       run without a window under a service manager: log lines\n"
           "                  also on standard error, systemd notification, ends on\n"
           "                  SIGTERM or SIGINT\n"
           "  --set-password  set the administrator password in Option.ini: asked twice\n"
           "                  on a terminal, else one line of standard input\n"
           "  --help          print this text\n"
           "  --version       print the version\n"
           "Qt options, for the window only: -platform NAME, -display DISPLAY, -style\n"
           "STYLE and the others Qt documents. Anything else is refused.\n";
}
