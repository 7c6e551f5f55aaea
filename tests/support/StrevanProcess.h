#pragma once

// Runs the real strevan off screen in a temporary program directory of its
// own (the program and the encoder library copied there), and talks to it
// as a PMS does.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/PmsClient.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace e2e {

using namespace std::chrono_literals;
using testsupport::ExitedWith;
using testsupport::FreePort;
using testsupport::Listening;
using testsupport::PortFree;

// Waits for cond, looking every few milliseconds; false after timeout.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// strevan in a program directory of its own; killed if still running at
// the end.
class TStrevan {
public:
    TStrevan() {
        for (const char* file : {"strevan", "libInterfaceW412V8.so"})
            std::filesystem::copy_file(std::string(STREVAN_BIN_DIR) + "/" + file, dir_.File(file));
    }

    std::string File(const std::string& name) const { return dir_.File(name); }
    void WriteSettings(const std::string& ini) const { testsupport::PutFile(File("Option.ini"), ini); }

    // Starts it with Qt's own option for a display-less run; system messages
    // (a port in use) in one language whatever the machine's.
    void Start() {
        testsupport::ProcessOptions options;
        options.Stdout = File("output.txt");
        options.StderrToStdout = true;
        options.CLocale = true;
        process_ = std::make_unique<testsupport::Process>(
            std::vector<std::string>{File("strevan"), "-platform", "offscreen"}, options);
    }

    bool Running() { return process_ && process_->Running(); }

    void Signal(int sig) const {
        if (process_)
            process_->Signal(sig);
    }

    // The wait status once it ended; -1 if it did not end in time.
    int WaitExit(std::chrono::milliseconds timeout = 20s) { return process_ ? process_->Wait(timeout) : -1; }

    // The log files of the directory: one named after the start date.
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
            if (entry.path().extension() == ".LOG")
                names.push_back(entry.path().filename().string());
        return names;
    }
    std::string Log() const {
        const auto names = LogFiles();
        return names.size() == 1 ? testsupport::GetFile(File(names[0])) : std::string();
    }
    // The log's lines, time stamps removed.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::regex_replace(line, stamp, ""));
        }
        return lines;
    }
    std::string Output() const { return testsupport::GetFile(File("output.txt")); }

private:
    testsupport::TempDir dir_{"strevan-e2e"};
    std::unique_ptr<testsupport::Process> process_; // killed if still running at the end
};

} // namespace e2e
