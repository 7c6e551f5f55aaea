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

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Process.h"

namespace e2e {

// A program run with arguments (args[0] a path); standard output and error
// together in the file output. Killed and reaped if it still runs at the end.
class TChild : public testsupport::Process {
public:
    TChild(std::vector<std::string> args, const std::string& output)
        : testsupport::Process(std::move(args), Options(output)) {}

    // The wait status once it ended; -1 if it still runs after timeout.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) { return Wait(timeout); }

private:
    static testsupport::ProcessOptions Options(const std::string& output) {
        testsupport::ProcessOptions options;
        options.Stdout = output;
        options.StderrToStdout = true;
        return options;
    }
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
