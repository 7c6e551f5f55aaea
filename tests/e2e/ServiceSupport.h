#pragma once

// Starting strevan as a service manager would, and hearing what it tells the
// manager.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

// A program run with arguments (args[0] a path); standard output and error
// together in the file output. Killed and reaped if it still runs at the end.
class TChild {
public:
    TChild(std::vector<std::string> args, const std::string& output) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
    }
    ~TChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }
    void Signal(int sig) const { ::kill(pid_, sig); }
    // The wait status once it ended; -1 if it still runs after timeout.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The manager's end of NOTIFY_SOCKET: a datagram socket bound to path.
class TNotifySocket {
public:
    explicit TNotifySocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || path_.size() >= sizeof a.sun_path)
            throw std::runtime_error("cannot make a notification socket at " + path_);
        path_.copy(a.sun_path, path_.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind " + path_);
    }
    ~TNotifySocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    // Every assignment received so far ("READY=1", ...), in arrival order.
    const std::vector<std::string>& Received() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            std::string message(buffer, static_cast<size_t>(n));
            size_t start = 0;
            while (start < message.size()) {
                size_t end = message.find('\n', start);
                if (end == std::string::npos)
                    end = message.size();
                if (end > start)
                    received_.push_back(message.substr(start, end - start));
                start = end + 1;
            }
        }
        return received_;
    }
    // The position of the first assignment equal to text, -1 if none came.
    long IndexOf(const std::string& text) {
        const auto& all = Received();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == text)
                return static_cast<long>(i);
        return -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

// The names in a directory.
inline std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace e2e
