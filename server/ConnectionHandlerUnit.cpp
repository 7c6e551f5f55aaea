#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "server/RequestDecoderUnit.h"
#include "settings/LogFileUnit.h"

namespace {

std::unique_ptr<TMessageHandler> CreateHandler(int kind, TMemoRef memo) {
    switch (kind) {
    case 1:
        return std::make_unique<TDoorlockMessageHandler>(memo);
    case 2:
        return std::make_unique<TPoliceMessageHandler>(memo);
    case 3:
        return std::make_unique<TMemberMessageHandler>(memo);
    case 4:
        return std::make_unique<THandMessageHandler>(memo);
    default:
        throw std::runtime_error("No message handler for interface kind " + std::to_string(kind));
    }
}

} // namespace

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

void AnswerRequest(platform::TConnection& connection, TMessageHandler& handler,
                   const std::string& requestText) {
    const std::optional<std::string> answer = handler.HandleMessage(requestText);
    if (answer) {
        SendAnswer(connection, *answer, handler.Traits().LogsWriteErrors);
    }
    handler.Finish();
}

void TCPServerExecute(platform::TConnection& connection, TMemoRef memo) {
    const int kind = InterfaceKind.load();
    bool failed = false;
    std::string error;
    {
        std::unique_ptr<TMessageHandler> handler;
        try {
            handler = CreateHandler(kind, memo);
            const std::string request = connection.ReadLn(platform::MaxLineLength);
            AnswerRequest(connection, *handler, DecodeRequest(request));
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "Unknown error";
        }
        // The handler is released before the connection is closed, on every path.
    }
    // Read after the handler has run: an issue request may just have changed it.
    if (kind != 1 || !KeepConnectionOpen.load()) {
        connection.Disconnect();
    }
    if (failed) {
        try {
            WriteLogLine(error);
        } catch (...) {
            // A log line that cannot be written must not end the connection's thread.
        }
    }
}
