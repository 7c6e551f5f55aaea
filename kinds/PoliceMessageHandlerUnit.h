#pragma once

#include <string>

#include "app/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

// Carries out one police request of the PMS and answers it.
class TPoliceMessageHandler {
public:
    explicit TPoliceMessageHandler(TMemoRef memo);
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);

private:
    TMemoRef memo;
};
