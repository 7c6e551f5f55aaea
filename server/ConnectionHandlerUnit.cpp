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

platform::TReply AnswerRequest(TMessageHandler& handler, const std::string& requestText) {
    platform::TReply reply;
    if (const std::optional<std::string> answer = handler.HandleMessage(requestText)) {
        reply.bytes = *answer + '\0';
    }
    reply.written = [&handler, answered = reply.bytes.has_value()](const std::string& writeError) {
        if (answered && !writeError.empty() && handler.Traits().LogsWriteErrors) {
            WriteLogLine(writeError);
        }
        handler.Finish();
    };
    return reply;
}

namespace {

// What a request cycle carries from its request to the end of its answer's write.
struct TCycle {
    std::unique_ptr<TMessageHandler> handler;
    std::optional<std::string> requestText;
    std::optional<std::string> answer; // without its NUL byte
    TRequestActivity activity;
    bool failed = false;
    std::string error;

    // Called inside a catch block.
    void Fail() {
        failed = true;
        try {
            throw;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
    }
};

// One line for the operator's window; it must never end the cycle.
void PublishActivity(TCycle& cycle, const std::string& peer) noexcept {
    try {
        cycle.activity.Time = platform::Now();
        cycle.activity.Peer = peer;
        DescribeRequest(cycle.activity, *cycle.requestText, cycle.answer);
        if (cycle.failed)
            cycle.activity.ErrorText = cycle.error;
        PublishRequestActivity(cycle.activity);
    } catch (...) {
        // The log has the request; the window misses one line.
    }
}

} // namespace

platform::TReply TCPServerExecute(const platform::TRequest& request, const THandlerServices& services) {
    const int kind = InterfaceKind.load();
    const TInterfaceKindInfo* info = FindInterfaceKind(kind);
    auto cycle = std::make_shared<TCycle>();
    platform::TReply reply;
    try {
        if (info == nullptr) {
            throw std::runtime_error("No message handler for interface kind " + std::to_string(kind));
        }
        cycle->handler = info->CreateHandler(services, request.peer);
        if (!request.error.empty()) {
            throw std::runtime_error(request.error);
        }
        cycle->requestText = DecodeRequest(request.bytes);
        reply = AnswerRequest(*cycle->handler, *cycle->requestText);
        if (reply.bytes) {
            cycle->answer = reply.bytes->substr(0, reply.bytes->size() - 1);
        }
    } catch (...) {
        cycle->Fail();
    }
    if (cycle->handler) {
        // Why the device failed, for the request's line in the window.
        cycle->activity.ErrorText = cycle->handler->DeviceError();
    }
    // Read after the handler has run: an issue request may just have changed it.
    reply.keepOpen = info != nullptr && info->HonoursKeepConnectionOpen && KeepConnectionOpen.load();
    reply.written = [cycle, finish = std::move(reply.written),
                     peer = request.peer](const std::string& writeError) {
        if (finish) {
            try {
                finish(writeError);
            } catch (...) {
                cycle->Fail();
            }
        }
        // The handler is released before the connection is closed, on every path.
        cycle->handler.reset();
        if (cycle->failed) {
            try {
                // The message may quote what the peer sent.
                WriteLogLine("", cycle->error);
            } catch (...) {
                // A log line that cannot be written must not end the connection.
            }
        }
        if (cycle->requestText && ActivityListened())
            PublishActivity(*cycle, peer);
    };
    return reply;
}
