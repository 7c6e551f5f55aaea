#pragma once

// Shared pieces of the kinds' handler tests: a log file in a temporary
// directory at a fixed clock, a loopback exchange through a real listener
// and a connection whose writes fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "platform/net/TcpServer.h"
#include "server/ConnectionHandlerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Files.h"
#include "support/PmsClient.h"
#include "support/TempDir.h"

namespace kindstest {

inline const std::string Stamp = "2016-03-23 22:00:00 ";

using testsupport::Roundtrip;

// A request as its log entry shows it: line breaks and backslashes written
// out, so that no request can start a line of its own.
inline std::string Logged(const std::string& request) {
    std::string text;
    for (const char c : request) {
        text += c == '\r'   ? std::string("\\r")
                : c == '\n' ? std::string("\\n")
                : c == '\\' ? std::string("\\\\")
                            : std::string(1, c);
    }
    return text;
}

// The log lines that the given entries make, at the fixed clock.
inline std::string LogOf(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        text += Stamp + entry + "\r\n";
    }
    return text;
}

// Settings and a log in a temporary directory with logging on and the
// clock fixed, and a listener's context writing to that log; puts the clock
// back afterwards.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
        settings_ = std::make_unique<TSysOption>(dir_.File("Option.ini"));
        settings_->WriteLog = true;
        log_ = std::make_unique<TLogFile>(dir_.File("20160323.LOG"), false, settings_.get());
        context_.Log = TLogSink(*log_);
    }

    void TearDown() override { platform::SetClock({}); }

    // What a listener hands its request cycles: here, where they log.
    TListenerContext& Context() { return context_; }

    // Starts the log afresh, for the next case of a table.
    void ResetLog() { std::remove(log_->FileName.c_str()); }

    std::string LogText() const { return testsupport::GetFile(log_->FileName); }

private:
    testsupport::TempDir dir_{"kinds"};
    std::unique_ptr<TSysOption> settings_;
    std::unique_ptr<TLogFile> log_;
    TListenerContext context_;
};

// One request cycle as the listener runs it for these kinds: a fresh
// handler on the device's service, the request up to its NUL byte, any
// error logged as its bare message, and the connection closed. Everything is
// logged before the server closes, so the client's end of stream means the
// log is complete.
template <typename Handler, typename Service>
platform::TReply ServeOnce(const platform::TRequest& request, Service* service, TListenerContext& context) {
    Handler handler(nullptr, service);
    try {
        if (!request.error.empty())
            throw std::runtime_error(request.error);
        return AnswerRequest(handler, request.bytes, context);
    } catch (const std::exception& error) {
        context.Log.Write(error.what());
    }
    return {};
}

// Hands request to a fresh handler on service over loopback, in context;
// returns the bytes that the peer received.
template <typename Handler, typename Service>
std::string Exchange(const std::string& request, Service* service, TListenerContext& context) {
    platform::TTcpServer server([service, &context](const platform::TRequest& request) {
        return ServeOnce<Handler>(request, service, context);
    });
    server.Activate(0);
    std::string received = Roundtrip(server.Port(), request);
    server.Deactivate();
    return received;
}

// A connection whose every write fails as a broken socket does.
struct BrokenConnection {
    int Writes = 0;
};

// The handler's part of a request cycle on that connection: the answer's
// write fails, then the closing lines are written.
inline void AnswerRequest(BrokenConnection& connection, TMessageHandler& handler, const std::string& request,
                          TListenerContext& context) {
    const platform::TReply reply = ::AnswerRequest(handler, request, context);
    connection.Writes += reply.bytes ? 1 : 0;
    reply.written(reply.bytes ? "Socket Error # 32 Broken pipe." : "");
}

} // namespace kindstest
