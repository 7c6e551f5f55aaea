#pragma once

#include <string>

#include "settings/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

namespace HandMessageHandlerUnit {

// The answer to one hand-tag request.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::string HandNo;
};

// The answer's text. Values go in as they are: peers read them unescaped.
std::string ResponseToXml(const TResponse& response);

} // namespace HandMessageHandlerUnit

// Carries out one hand-tag request of the PMS and answers it.
class THandMessageHandler {
public:
    explicit THandMessageHandler(TMemoRef memo);
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);
    // Writes the answer and its NUL byte in one block; a write error is logged.
    void SendResponse(platform::TConnection& connection, const HandMessageHandlerUnit::TResponse& response);

private:
    [[maybe_unused]] TMemoRef memo; // the main window's memo; never written
};
