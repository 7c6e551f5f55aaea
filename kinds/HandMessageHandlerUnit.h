#pragma once

#include <string>

#include "app/InterfaceStateUnit.h"
#include "platform/net/TcpServer.h"

// Carries out one hand request of the PMS and answers it.
class THandMessageHandler {
public:
    explicit THandMessageHandler(TMemoRef memo);
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);

private:
    TMemoRef memo;
};
