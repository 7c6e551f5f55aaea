#include "server/InterfaceServerUnit.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/text/TextUtils.h"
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

namespace {

// The listener's settings; the defaults (every IPv4 address, everyone, no
// limits) without settings.
platform::TListenOptions ListenOptions() {
    platform::TListenOptions options;
    if (SysOption == nullptr) {
        return options;
    }
    const std::string address = platform::Trim(SysOption->ListenAddress);
    asio::ip::address ignored;
    if (!address.empty() && !platform::TPeerList::ParseAddress(address, ignored)) {
        WriteLogLine("ListenAddress '" + address + "' is not an IP address; the interface does not listen.");
        throw std::runtime_error("Could not listen: ListenAddress '" + address + "' is not an IP address.");
    }
    options.address = address;
    options.allowedPeers = platform::TPeerList::Parse(SysOption->AllowedPeers);
    for (const std::string& entry : options.allowedPeers.BadEntries()) {
        WriteLogLine("AllowedPeers entry '" + entry + "' is not an address or network; it admits no one.");
    }
    options.maxConnections =
        SysOption->MaxConnections > 0 ? static_cast<std::size_t>(SysOption->MaxConnections) : 0;
    options.maxConnectionsPerPeer =
        SysOption->MaxConnectionsPerPeer > 0 ? static_cast<std::size_t>(SysOption->MaxConnectionsPerPeer) : 0;
    options.idleTimeout = std::chrono::seconds(SysOption->IdleTimeout > 0 ? SysOption->IdleTimeout : 0);
    options.sendTimeout = std::chrono::seconds(SysOption->SendTimeout);
    return options;
}

} // namespace

namespace {

int DayOf(platform::TDateTime value) {
    return static_cast<int>(std::floor(value));
}

} // namespace

void TInterfaceServer::TTally::Count(platform::TDateTime now) {
    std::lock_guard lock(mutex);
    if (DayOf(now) != day) {
        day = DayOf(now);
        count = 0;
    }
    ++count;
}

TInterfaceServer::TInterfaceServer(const THandlerServices& services)
    : services_(services), tally_(std::make_shared<TTally>()) {}

TInterfaceServer::~TInterfaceServer() = default;

void TInterfaceServer::Start(int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Invalid port number " + std::to_string(port));
    }
    // A server stopped before is replaced; releasing it waits for its connections.
    server_.reset();
    const platform::TListenOptions options = ListenOptions();
    auto server = std::make_unique<platform::TTcpServer>(
        [services = services_, tally = tally_](const platform::TRequest& request) {
            tally->Count(platform::Now());
            return TCPServerExecute(request, services);
        },
        [](const std::string& line) { WriteLogLine(line); });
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

int TInterfaceServer::RequestsToday(platform::TDateTime now) const {
    std::lock_guard lock(tally_->mutex);
    return DayOf(now) == tally_->day ? tally_->count : 0;
}
