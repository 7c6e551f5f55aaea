#pragma once

// Runs the real strevan off screen in a temporary program directory of its
// own (the program and the encoder library copied there), and talks to it
// as a PMS does.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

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

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A TCP client socket on 127.0.0.1.
class TClient {
public:
    TClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~TClient() { ::close(fd_); }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    bool Connect(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Sends the request and its NUL byte; the answer up to its NUL byte or
    // the end of the stream.
    std::string Ask(const std::string& request) {
        const std::string bytes = request + '\0';
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            return "<send failed>";
        std::string answer;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\0')
            answer += c;
        return answer;
    }

private:
    int fd_;
};

inline bool Listening(uint16_t port) {
    return TClient().Connect(port);
}

// A port that nothing listens on just now.
inline uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool PortFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// strevan in a program directory of its own; killed if still running at
// the end.
class TStrevan {
public:
    TStrevan() {
        for (const char* file : {"strevan", "libInterfaceW412V8.so"})
            std::filesystem::copy_file(std::string(STREVAN_BIN_DIR) + "/" + file, dir_.File(file));
    }
    ~TStrevan() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TStrevan(const TStrevan&) = delete;
    TStrevan& operator=(const TStrevan&) = delete;

    std::string File(const std::string& name) const { return dir_.File(name); }
    void WriteSettings(const std::string& ini) const {
        std::ofstream(File("Option.ini"), std::ios::binary) << ini;
    }

    // Starts it with Qt's own option for a display-less run.
    void Start() {
        const std::string program = File("strevan");
        const std::string output = File("output.txt");
        std::vector<std::string> args{program, "-platform", "offscreen"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // System messages (a port in use) in one language whatever the machine's.
        std::vector<std::string> env{"LC_ALL=C.UTF-8"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG", 0) != 0)
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + program);
    }

    bool Running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }

    void Signal(int sig) const { ::kill(pid_, sig); }

    // The wait status once it ended; -1 if it did not end in time.
    int WaitExit(std::chrono::milliseconds timeout = 20s) {
        if (!WaitFor([this] { return !Running(); }, timeout))
            return -1;
        return status_;
    }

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
        return names.size() == 1 ? ReadFile(File(names[0])) : std::string();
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
    std::string Output() const { return ReadFile(File("output.txt")); }

private:
    testsupport::TempDir dir_{"strevan-e2e"};
    pid_t pid_ = -1;
    int status_ = -1;
};

inline bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

} // namespace e2e
