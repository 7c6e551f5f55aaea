#pragma once

#include <stdexcept>
#include <string>

// Strevan's own options. Qt's options of a window program (-platform and the
// like) stay in argv for the application object.
struct TCommandLine {
    bool Help = false;
    bool Version = false;
    // No window: a core application object under a service manager.
    bool Service = false;
    // Neither window nor service: read a new administrator password and save it.
    bool SetPassword = false;
    // Where Option.ini, the daily logs and Client.mdb lie; empty for the
    // build's data directory.
    std::string DataDir;
};

// A command line Strevan cannot run with; what() says why.
class TCommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes Strevan's options out of argv (argc shrinks accordingly) and returns
// them. Throws TCommandLineError for an option nobody knows, an option that
// lacks its value, an argument, Qt's options outside the window, and
// --service with --set-password. Nothing has started when it throws, so the
// caller can answer with the usage even without a display.
TCommandLine ParseCommandLine(int& argc, char** argv);

// The text --help prints.
std::string CommandLineHelp();
