#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/InterfaceKindsUnit.h"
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
    const TInterfaceKindInfo* info = FindInterfaceKind(kind);
    bool failed = false;
    std::string error;
    {
        std::unique_ptr<TMessageHandler> handler;
        try {
            if (info == nullptr) {
                throw std::runtime_error("No message handler for interface kind " + std::to_string(kind));
            }
            handler = info->CreateHandler(memo);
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
}
