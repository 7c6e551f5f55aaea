#include "server/InterfaceServerUnit.h"

#include <stdexcept>
#include <string>

#include "server/ConnectionHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

int PortForKind(int kind) {
    const TInterfaceKindInfo* info = FindInterfaceKind(kind);
    if (SysOption == nullptr || info == nullptr) {
        return -1;
    }
    return SysOption->*(info->PortSetting);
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
