#pragma once

// Shared pieces of the kinds' handler tests: a log file in a temporary
// directory at a fixed clock, a loopback exchange through a real listener,
// a connection whose writes fail, and a check that a device lock is held.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/ConnectionHandlerUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/net/TcpServer.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/TempDir.h"

namespace kindstest {

inline const std::string Stamp = "2016-03-23 22:00:00 ";

// Whether another thread finds the mutex taken (asking from the owning
// thread itself would be undefined).
inline bool LockHeldElsewhere(std::mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (mutex.try_lock()) {
                              mutex.unlock();
                              return false;
                          }
                          return true;
                      })
        .get();
}

// The log lines that the given entries make, at the fixed clock.
inline std::string LogOf(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        text += Stamp + entry + "\r\n";
    }
    return text;
}

// Points the process-wide settings and log at a temporary directory with
// logging on and the clock fixed; puts everything back afterwards.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
        settings_ = std::make_unique<TSysOption>(dir_.File("Option.ini"));
        settings_->WriteLog = true;
        log_ = std::make_unique<TLogFile>(dir_.File("20160323.LOG"));
        savedSettings_ = SysOption;
        savedLog_ = LogFile;
        SysOption = settings_.get();
        LogFile = log_.get();
    }

    void TearDown() override {
        LogFile = savedLog_;
        SysOption = savedSettings_;
        platform::SetClock({});
    }

    // Starts the log afresh, for the next case of a table.
    void ResetLog() { std::remove(log_->FileName.c_str()); }

    std::string LogText() const {
        std::ifstream in(log_->FileName, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    testsupport::TempDir dir_{"kinds"};
    std::unique_ptr<TSysOption> settings_;
    std::unique_ptr<TLogFile> log_;
    TSysOption* savedSettings_ = nullptr;
    TLogFile* savedLog_ = nullptr;
};

// Sends request and its NUL byte to 127.0.0.1:port; returns every byte
// received until the server closes the connection.
inline std::string Roundtrip(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    try {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        }
        const std::string bytes = request + std::string(1, '\0');
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            }
            sent += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return received;
}

// One request cycle as the listener runs it for these kinds: a fresh
// handler, the request up to its NUL byte, any error logged as its bare
// message, and the connection closed. The error is logged before closing so
// that the client's end of stream means the log is complete.
template <typename Handler> void ServeOnce(platform::TConnection& connection) {
    try {
        Handler handler(nullptr);
        const std::string request = connection.ReadLn();
        AnswerRequest(connection, handler, request);
    } catch (const std::exception& error) {
        WriteLogLine(error.what());
    }
    connection.Disconnect();
}

// Hands request to a fresh handler over loopback; returns the bytes that
// the peer received.
template <typename Handler> std::string Exchange(const std::string& request) {
    platform::TTcpServer server([](platform::TConnection& connection) { ServeOnce<Handler>(connection); });
    server.Activate(0);
    std::string received = Roundtrip(server.Port(), request);
    server.Deactivate();
    return received;
}

// A connection whose every write fails as a broken socket does.
class BrokenConnection : public platform::TConnection {
public:
    std::string ReadLn(std::size_t) override { throw std::runtime_error("not used"); }
    void Write(std::string_view) override {
        ++Writes;
        throw std::runtime_error("Socket Error # 32 Broken pipe.");
    }
    void Disconnect() override {}
    bool Connected() const override { return true; }

    int Writes = 0;
};

} // namespace kindstest
