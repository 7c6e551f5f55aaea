#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/datetime/DateTime.h"
#include "server/RequestActivityUnit.h"
#include "server/RequestDecoderUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "settings/LogFileUnit.h"

namespace {

// The handler classes share no base; this gives them one for the cycle.
class TRequestHandler {
public:
    virtual ~TRequestHandler() = default;
    virtual void HandleMessage(platform::TConnection& connection, const std::string& requestText) = 0;
};

template <class THandler> class THandlerOfKind final : public TRequestHandler {
public:
    explicit THandlerOfKind(TMemoRef memo) : handler_(memo) {}
    void HandleMessage(platform::TConnection& connection, const std::string& requestText) override {
        handler_.HandleMessage(connection, requestText);
    }

private:
    THandler handler_;
};

std::unique_ptr<TRequestHandler> CreateHandler(int kind, TMemoRef memo) {
    switch (kind) {
    case 1:
        return std::make_unique<THandlerOfKind<TDoorlockMessageHandler>>(memo);
    case 2:
        return std::make_unique<THandlerOfKind<TPoliceMessageHandler>>(memo);
    case 3:
        return std::make_unique<THandlerOfKind<TMemberMessageHandler>>(memo);
    case 4:
        return std::make_unique<THandlerOfKind<THandMessageHandler>>(memo);
    default:
        throw std::runtime_error("No message handler for interface kind " + std::to_string(kind));
    }
}

// The connection as the handler sees it, keeping the answer it writes for
// the operator's activity line.
class TAnswerRecorder final : public platform::TConnection {
public:
    explicit TAnswerRecorder(platform::TConnection& connection) : connection_(connection) {}

    std::string ReadLn(std::size_t maxLength) override { return connection_.ReadLn(maxLength); }
    void Write(std::string_view bytes) override {
        connection_.Write(bytes);
        std::string_view text = bytes;
        if (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        answer.emplace(text);
    }
    void Disconnect() override { connection_.Disconnect(); }
    bool Connected() const override { return connection_.Connected(); }
    std::string PeerAddress() const override { return connection_.PeerAddress(); }

    std::optional<std::string> answer;

private:
    platform::TConnection& connection_;
};

} // namespace

void TCPServerExecute(platform::TConnection& connection, TMemoRef memo) {
    const int kind = InterfaceKind.load();
    bool failed = false;
    std::string error;
    // A cycle that read a request shows as one activity line.
    std::optional<std::string> requestText;
    TRequestActivity activity;
    TAnswerRecorder recorder(connection);
    {
        std::unique_ptr<TRequestHandler> handler;
        try {
            handler = CreateHandler(kind, memo);
            const std::string request = connection.ReadLn(platform::MaxLineLength);
            requestText = DecodeRequest(request);
            TRequestActivityScope scope(activity);
            handler->HandleMessage(recorder, *requestText);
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
    if (requestText) {
        try {
            activity.Time = platform::Now();
            activity.Peer = connection.PeerAddress();
            DescribeRequest(activity, *requestText, recorder.answer);
            if (failed)
                activity.ErrorText = error;
            PublishRequestActivity(activity);
        } catch (...) {
            // The operator's view must not end the connection's thread.
        }
    }
}
