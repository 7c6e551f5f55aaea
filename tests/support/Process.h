#pragma once

// The one way tests start programs: the build's programs, the encoder
// emulator, the sqlite3 shell, chattr.
//
//   testsupport::Process child({STREVAN_BIN_DIR "/clientdb", path});
//   int status = child.Wait();                     // wait status
//
//   testsupport::RunProgram({"/usr/bin/chattr", "+i", path}) == 0
//   testsupport::RunTool("pms-request", {"--port", "9001"}, input)  // exit code and output
//
// The child inherits the test's environment, so the sanitizer options of a
// sanitizer run (reports into the run's report directory) reach it and its
// reports are checked like the test's own. A child still running when its
// object goes is killed and reaped.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testsupport {

struct ProcessOptions {
    std::string Stdin;           // file opened as standard input; "" inherits
    std::string Stdout;          // file that takes standard output; "" inherits
    std::string Stderr;          // file that takes standard error; "" inherits
    bool StderrToStdout = false; // standard error goes where standard output goes
    // Descriptors handed to the child: (the test's descriptor, the child's number).
    std::vector<std::pair<int, int>> Dups;
    // System messages in one language whatever the machine's: LC_ALL=C.UTF-8,
    // the other locale variables removed.
    bool CLocale = false;
};

class Process {
public:
    // Starts args[0] (a path) with the arguments; throws std::runtime_error
    // when it cannot be started.
    explicit Process(std::vector<std::string> args, const ProcessOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    // Whether it still runs (reaps it when it ended).
    bool Running();
    void Signal(int signal) const;
    // Waits for the end; the wait status.
    int Wait();
    // The wait status once it ended, -1 when it still runs after timeout.
    int Wait(std::chrono::milliseconds timeout);
    // The wait status of the ended child, -1 while it runs.
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Whether a wait status says the program exited with code.
bool ExitedWith(int status, int code);

// Runs a program to its end; its exit code, or -1 when it did not exit
// normally or could not be started.
int RunProgram(std::vector<std::string> args, const ProcessOptions& options = {});

struct ToolResult {
    int exitCode = -1; // 128 + signal when it was killed
    std::string out;
    std::string err;
};

// Runs one of the build's command-line tools with arguments and standard
// input; output goes through files, so a chatty tool cannot block on a full
// pipe.
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& input = "");

// Creates Client.mdb with the operators' tool, so tests meet the same tables
// as an installation.
void CreateClientDb(const std::string& path);

} // namespace testsupport
