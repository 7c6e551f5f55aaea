#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/datetime/DateTime.h"
#include "server/InterfaceKindsUnit.h"
#include "server/RequestActivityUnit.h"
#include "server/RequestDecoderUnit.h"
#include "settings/LogFileUnit.h"

void SendAnswer(platform::TConnection& connection, const std::string& answer, bool logWriteError) {
    std::string bytes = answer;
    bytes.push_back('\0');
    try {
        connection.Write(bytes);
    } catch (const std::exception& e) {
        if (logWriteError) {
            WriteLogLine(e.what());
        }
    }
}

std::optional<std::string> AnswerRequest(platform::TConnection& connection, TMessageHandler& handler,
                                         const std::string& requestText) {
    const std::optional<std::string> answer = handler.HandleMessage(requestText);
    if (answer) {
        SendAnswer(connection, *answer, handler.Traits().LogsWriteErrors);
    }
    handler.Finish();
    return answer;
}

namespace {

// One line for the operator's window; it must never end the cycle.
void PublishActivity(TRequestActivity& activity, const platform::TConnection& connection,
                     const std::string& requestText, const std::optional<std::string>& answer, bool failed,
                     const std::string& error) noexcept {
    try {
        activity.Time = platform::Now();
        activity.Peer = connection.PeerAddress();
        DescribeRequest(activity, requestText, answer);
        if (failed)
            activity.ErrorText = error;
        PublishRequestActivity(activity);
    } catch (...) {
        // The log has the request; the window misses one line.
    }
}

} // namespace

void TCPServerExecute(platform::TConnection& connection, const THandlerServices& services) {
    const int kind = InterfaceKind.load();
    const TInterfaceKindInfo* info = FindInterfaceKind(kind);
    bool failed = false;
    std::string error;
    // A cycle that read a request shows as one line in the operator's window.
    std::optional<std::string> requestText;
    std::optional<std::string> answer;
    TRequestActivity activity;
    {
        std::unique_ptr<TMessageHandler> handler;
        try {
            if (info == nullptr) {
                throw std::runtime_error("No message handler for interface kind " + std::to_string(kind));
            }
            handler = info->CreateHandler(services);
            const std::string request = connection.ReadLn(platform::MaxLineLength);
            requestText = DecodeRequest(request);
            answer = AnswerRequest(connection, *handler, *requestText);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "Unknown error";
        }
        if (handler) {
            activity.ErrorText = handler->DeviceError();
        }
        // The handler is released before the connection is closed, on every path.
    }
    // Read after the handler has run: an issue request may just have changed it.
    if (info == nullptr || !info->HonoursKeepConnectionOpen || !KeepConnectionOpen.load()) {
        connection.Disconnect();
    }
    if (failed) {
        try {
            // The message may quote what the peer sent.
            WriteLogLine("", error);
        } catch (...) {
            // A log line that cannot be written must not end the connection's thread.
        }
    }
    if (requestText && ActivityListened())
        PublishActivity(activity, connection, *requestText, answer, failed, error);
}
