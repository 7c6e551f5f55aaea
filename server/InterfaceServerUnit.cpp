#include "server/InterfaceServerUnit.h"

#include <stdexcept>
#include <string>

#include "server/ConnectionHandlerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

int PortForKind(int kind) {
    if (SysOption == nullptr) {
        return -1;
    }
    switch (kind) {
    case 1:
        return SysOption->DoorlockPortNo;
    case 2:
        return SysOption->PolicePortNo;
    case 3:
        return SysOption->MemberPortNo;
    case 4:
        return SysOption->HandPortNo;
    default:
        return -1;
    }
}

TInterfaceServer::TInterfaceServer(TMemoRef memo) : memo_(memo) {}

TInterfaceServer::~TInterfaceServer() = default;

void TInterfaceServer::Start(int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Invalid port number " + std::to_string(port));
    }
    // A server stopped before is replaced; releasing it waits for its threads.
    server_.reset();
    const TMemoRef memo = memo_;
    auto server = std::make_unique<platform::TTcpServer>(
        [memo](platform::TConnection& connection) { TCPServerExecute(connection, memo); },
        [](const std::string& line) { WriteLogLine(line); });
    server->Activate(static_cast<uint16_t>(port));
    server_ = std::move(server);
}

void TInterfaceServer::Stop() {
    if (server_) {
        server_->Deactivate();
    }
}

bool TInterfaceServer::Active() const {
    return server_ && server_->Active();
}

uint16_t TInterfaceServer::Port() const {
    return server_ ? server_->Port() : 0;
}
