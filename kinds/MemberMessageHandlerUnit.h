#pragma once

#include <string>

#include "settings/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

namespace MemberMessageHandlerUnit {

// The answer to one member-card request.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// The answer's text, password last. Values go in as they are: peers read
// them unescaped.
std::string ResponseToXml(const TResponse& response);

} // namespace MemberMessageHandlerUnit

// Carries out one member-card request of the PMS and answers it.
class TMemberMessageHandler {
public:
    explicit TMemberMessageHandler(TMemoRef memo);
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);
    // Writes the answer and its NUL byte in one block; a write error is dropped.
    void SendResponse(platform::TConnection& connection, const MemberMessageHandlerUnit::TResponse& response);

private:
    [[maybe_unused]] TMemoRef memo; // the main window's memo; never written
};
