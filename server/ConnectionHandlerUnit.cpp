#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/datetime/DateTime.h"
#include "server/InterfaceKindsUnit.h"
#include "server/RequestDecoderUnit.h"

platform::TReply AnswerRequest(TMessageHandler& handler, const std::string& requestText,
                               TListenerContext& context, const std::string& peer) {
    // In the log before the operation starts: a request cut short by a crash
    // is still on record.
    context.Log.Write(TMessageHandler::RequestLogLine(requestText));
    THandlerResult result = handler.HandleMessage(requestText);
    for (const TLogEntry& entry : result.Log) {
        context.Log.Write(entry);
    }
    if (result.KeepConnectionOpen) {
        context.KeepConnectionOpen.store(*result.KeepConnectionOpen);
    }
    platform::TReply reply;
    if (result.Answer) {
        reply.bytes = *result.Answer + '\0';
    }
    reply.written = [&context, answered = result.Answer.has_value(), logsWriteError = result.LogsWriteError,
                     closing = std::move(result.ClosingLines), activity = std::move(result.Activity),
                     peer](const std::string& writeError) mutable {
        try {
            if (answered && !writeError.empty() && logsWriteError) {
                context.Log.Write(writeError);
            }
            context.Log.Write(closing);
        } catch (...) {
            // A log line that cannot be written must not end the connection.
        }
        if (context.Activity == nullptr) {
            return;
        }
        try {
            activity.Time = platform::Now();
            activity.Peer = peer;
            context.Activity->RequestFinished(activity);
        } catch (...) {
            // The log has the request; the window misses one line.
        }
    };
    return reply;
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
        const std::unique_ptr<TMessageHandler> handler = info->CreateHandler(context.Services);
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
