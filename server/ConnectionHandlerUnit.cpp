#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "server/InterfaceKindsUnit.h"
#include "server/RequestDecoderUnit.h"

platform::TReply ResultReply(THandlerResult result, std::optional<std::string> bytes, const TLogSink& log,
                             TActivityListener* activity, const std::string& peer) {
    // In one write, each entry under the moment it was made: the request's
    // lines stand together before its answer goes out.
    log.Write(std::move(result.Log));
    platform::TReply reply;
    const bool answered = bytes.has_value();
    reply.bytes = std::move(bytes);
    reply.written = [log, activity, answered, logsWriteError = result.LogsWriteError,
                     closing = std::move(result.ClosingLines), line = std::move(result.Activity),
                     peer](const std::string& writeError) mutable {
        try {
            std::vector<TLogEntry> lines;
            if (answered && !writeError.empty() && logsWriteError) {
                lines.push_back(TLogEntry{platform::Now(), {writeError}});
            }
            lines.push_back(TLogEntry{platform::Now(), std::move(closing)});
            log.Write(std::move(lines));
        } catch (...) {
            // A log line that cannot be written must not end the connection.
        }
        if (activity == nullptr) {
            return;
        }
        try {
            line.Time = platform::Now();
            line.Peer = peer;
            activity->RequestFinished(line);
        } catch (...) {
            // The log has the request; the window misses one line.
        }
    };
    return reply;
}

platform::TReply AnswerRequest(TMessageHandler& handler, const std::string& requestText,
                               TListenerContext& context, const std::string& peer) {
    // In the log before the operation starts: a request cut short by a crash
    // is still on record.
    context.Log.Write(TMessageHandler::RequestLogLine(requestText));
    THandlerResult result = handler.HandleMessage(requestText);
    if (result.KeepConnectionOpen) {
        context.KeepConnectionOpen.store(*result.KeepConnectionOpen);
    }
    std::optional<std::string> bytes;
    if (result.Answer) {
        bytes = *result.Answer + '\0';
    }
    return ResultReply(std::move(result), std::move(bytes), context.Log, context.Activity, peer);
}

namespace {

// The message of the error being handled; called inside a catch block.
std::string CurrentError() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

platform::TReply TCPServerExecute(const platform::TRequest& request, TListenerContext& context) {
    const TInterfaceKindInfo* info = FindInterfaceKind(context.Kind);
    platform::TReply reply;
    try {
        if (info == nullptr) {
            throw std::runtime_error("No message handler for interface kind " + std::to_string(context.Kind));
        }
        const std::unique_ptr<TMessageHandler> handler = info->CreateHandler(context.Services, request.peer);
        if (!request.error.empty()) {
            throw std::runtime_error(request.error);
        }
        reply = AnswerRequest(*handler, DecodeRequest(request.bytes), context, request.peer);
    } catch (...) {
        reply = platform::TReply{};
        reply.written = [&context, error = CurrentError()](const std::string&) {
            try {
                // The message may quote what the peer sent.
                context.Log.Write("", error);
            } catch (...) {
                // A log line that cannot be written must not end the connection.
            }
        };
    }
    // Read after the handler has run: an issue request may just have changed it.
    reply.keepOpen = info != nullptr && info->HonoursKeepConnectionOpen && context.KeepConnectionOpen.load();
    return reply;
}
