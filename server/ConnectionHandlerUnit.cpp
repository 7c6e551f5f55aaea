#include "server/ConnectionHandlerUnit.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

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

} // namespace

void TCPServerExecute(platform::TConnection& connection, TMemoRef memo) {
    const int kind = InterfaceKind.load();
    bool failed = false;
    std::string error;
    {
        std::unique_ptr<TRequestHandler> handler;
        try {
            handler = CreateHandler(kind, memo);
            const std::string request = connection.ReadLn(platform::MaxLineLength);
            handler->HandleMessage(connection, DecodeRequest(request));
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
