#pragma once

#include <stdexcept>
#include <string>

// Strevan's own options. Qt's options (-platform and the like) stay in argv
// for the application object.
struct TCommandLine {
    bool Help = false;
    bool Version = false;
    // No window: a core application object under a service manager.
    bool Service = false;
    // Where Option.ini, the daily logs and Client.mdb lie; empty for the
    // program's directory.
    std::string DataDir;
};

// A command line Strevan cannot run with; what() says why.
class TCommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes Strevan's options out of argv (argc shrinks accordingly) and returns
// them. Throws TCommandLineError for an option that lacks its value.
TCommandLine ParseCommandLine(int& argc, char** argv);

// The text --help prints.
const char* CommandLineHelp();
