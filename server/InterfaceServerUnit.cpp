#include "server/InterfaceServerUnit.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/text/TextUtils.h"
#include "server/ConnectionHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"

int PortForKind(const TSysOption* settings, int kind) {
    const TInterfaceKindInfo* info = FindInterfaceKind(kind);
    if (settings == nullptr || info == nullptr) {
        return -1;
    }
    return settings->*(info->PortSetting);
}

platform::TListenOptions ListenOptions(const TSysOption* settings, const TLogSink& log) {
    platform::TListenOptions options;
    if (settings == nullptr) {
        return options;
    }
    const std::string address = platform::Trim(settings->ListenAddress);
    asio::ip::address ignored;
    if (!address.empty() && !platform::TPeerList::ParseAddress(address, ignored)) {
        log.Write("ListenAddress '" + address + "' is not an IP address; the interface does not listen.");
        throw std::runtime_error("Could not listen: ListenAddress '" + address + "' is not an IP address.");
    }
    options.address = address;
    options.allowedPeers = platform::TPeerList::Parse(settings->AllowedPeers);
    for (const std::string& entry : options.allowedPeers.BadEntries()) {
        log.Write("AllowedPeers entry '" + entry + "' is not an address or network; it admits no one.");
    }
    options.maxConnections =
        settings->MaxConnections > 0 ? static_cast<std::size_t>(settings->MaxConnections) : 0;
    options.maxConnectionsPerPeer =
        settings->MaxConnectionsPerPeer > 0 ? static_cast<std::size_t>(settings->MaxConnectionsPerPeer) : 0;
    options.idleTimeout = std::chrono::seconds(settings->IdleTimeout > 0 ? settings->IdleTimeout : 0);
    options.sendTimeout = std::chrono::seconds(settings->SendTimeout);
    return options;
}

TInterfaceServer::TInterfaceServer(int kind, const THandlerServices& services, const TSysOption* settings,
                                   TLogSink log, TActivityListener* activity)
    : settings_(settings) {
    context_.Kind = kind;
    context_.Services = services;
    context_.Log = std::move(log);
    context_.Activity = activity;
}

TInterfaceServer::~TInterfaceServer() = default;

void TInterfaceServer::Start(int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Invalid port number " + std::to_string(port));
    }
    // A server stopped before is replaced; releasing it waits for its connections.
    server_.reset();
    const platform::TListenOptions options = ListenOptions(settings_, context_.Log);
    auto server = std::make_unique<platform::TTcpServer>(
        [this](const platform::TRequest& request) { return TCPServerExecute(request, context_); },
        [this](const std::string& line) { context_.Log.Write(line); });
    server->Activate(static_cast<uint16_t>(port), options);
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

std::string TInterfaceServer::Address() const {
    return server_ ? server_->Address() : std::string();
}
