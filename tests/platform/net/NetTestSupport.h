#pragma once

// Loopback clients and event queues for the TCP server's tests. A client may
// bind a source address of its own (127.0.0.2, 127.0.0.3, ...) so that one
// machine plays several peers; "::1" connects over IPv6.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nettest {

constexpr auto SafetyWait = std::chrono::seconds(20);

// Polls until the condition holds; false after the safety wait, so a fault
// fails the test instead of hanging it.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + SafetyWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A queue the server threads fill and the test drains.
class Events {
public:
    void Push(std::string text) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(text));
        cv_.notify_all();
    }
    std::optional<std::string> Pop() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, SafetyWait, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        std::string text = std::move(items_.front());
        items_.pop_front();
        return text;
    }
    std::vector<std::string> All() {
        std::lock_guard lock(mutex_);
        return {items_.begin(), items_.end()};
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, SafetyWait, [&] { return items_.size() >= count; });
    }
    std::size_t Count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(items_.begin(), items_.end(), text));
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> items_;
};

// A blocking loopback client; every receive gives up after SafetyWait.
class Client {
public:
    // Connected to host:port, from source when given; throws when it cannot connect.
    explicit Client(uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "") {
        if (!Connect(port, host, source)) {
            throw std::runtime_error("connect to " + host + " failed: " + std::strerror(errno));
        }
    }
    Client() = default;
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A receive buffer size narrows the window the server may fill.
    bool Connect(uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "",
                 int receiveBuffer = 0) {
        Close();
        const bool v6 = host.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return false;
        }
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        timeval tv{static_cast<time_t>(SafetyWait.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (!source.empty() && (!Fill(source, 0, address, length) ||
                                ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)) {
            Close();
            return false;
        }
        if (!Fill(host, port, address, length) ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Bytes up to and without the first NUL; nullopt when the stream ended
    // (or timed out) with no NUL. A pause between reads makes a slow reader.
    std::optional<std::string> ReceiveToNul(std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        // Only what came since the last look is searched: a long answer read
        // a piece at a time must not take the reader longer per piece as it
        // grows (the sender would see a reader that stalls).
        std::size_t searched = 0;
        for (;;) {
            const auto nul = buffer_.find('\0', searched);
            if (nul != std::string::npos) {
                std::string data = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                return data;
            }
            searched = buffer_.size();
            std::this_thread::sleep_for(pause);
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // True when the peer closed the connection without sending anything
    // more (read gives 0, or a reset).
    bool SeesClose() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closes with a reset, as a peer that crashed or gave up does.
    void Reset() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        Close();
    }

private:
    static bool Fill(const std::string& host, uint16_t port, sockaddr_storage& address, socklen_t& length) {
        address = {};
        if (host.find(':') != std::string::npos) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(port);
            length = sizeof *a6;
            return ::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1;
        }
        auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        length = sizeof *a4;
        return ::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1;
    }

    int fd_ = -1;
    std::string buffer_;
};

inline std::string Request(std::string_view text) {
    return std::string(text) + '\0';
}

// Threads of this process, from /proc.
inline long ThreadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stol(line.substr(8));
        }
    }
    return -1;
}

} // namespace nettest
