#include "app/CommandLineUnit.h"

#include <cstring>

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
        } else if (std::strcmp(arg, "--data-dir") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                throw TCommandLineError("--data-dir needs a directory");
            result.DataDir = argv[++i];
        } else if (std::strncmp(arg, "--data-dir=", 11) == 0) {
            result.DataDir = arg + 11;
            if (result.DataDir.empty())
                throw TCommandLineError("--data-dir needs a directory");
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    return result;
}

const char* CommandLineHelp() {
    return "Usage: strevan [--data-dir DIR] [--service] [Qt options]\n"
           "       strevan --help | --version\n"
           "The hotel front-desk key-card interface: listens for the PMS on TCP and\n"
           "drives the card encoder.\n"
           "  --data-dir DIR  keep Option.ini, the daily logs and Client.mdb in DIR\n"
           "                  (default: the program's directory); DIR must exist and\n"
           "                  be writable\n"
           "  --service       run without a window under a service manager: log lines\n"
           "                  also on standard error, systemd notification, ends on\n"
           "                  SIGTERM or SIGINT\n"
           "  --help          print this text\n"
           "  --version       print the version\n";
}
