#pragma once

#include <string>

#include "app/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

// Carries out one member request of the PMS and answers it.
class TMemberMessageHandler {
public:
    explicit TMemberMessageHandler(TMemoRef memo);
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);

private:
    TMemoRef memo;
};
