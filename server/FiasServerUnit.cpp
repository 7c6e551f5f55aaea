#include "server/FiasServerUnit.h"

#include <stdexcept>
#include <string>

#include "platform/text/TextUtils.h"
#include "server/FiasLinkUnit.h"
#include "server/FiasRecordUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"

TFiasServer::TFiasServer(TFiasServices services) : services_(std::move(services)) {}

TFiasServer::~TFiasServer() = default;

void TFiasServer::Start(int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Invalid port number " + std::to_string(port));
    }
    server_.reset();
    for (const auto& [room, codes] : services_.Rooms) {
        TFiasRoom ignored;
        if (!ReadFiasRoomCodes(codes, ignored)) {
            WriteLogLine(
                "", "FiasRooms entry '" + room + "=" + codes +
                        "' is not Building,Floor,Room codes of two digits; key records for it are refused.");
        }
    }
    platform::TListenOptions options = ListenOptions();
    options.delimiter = FiasEtx;
    options.opening = [] { return FiasLinkOpening(); };
    auto server = std::make_unique<platform::TTcpServer>(
        [this](const platform::TRequest& request) { return FiasExecute(request, services_); },
        [](const std::string& line) { WriteLogLine(line); });
    server->Activate(static_cast<uint16_t>(port), options);
    server_ = std::move(server);
}

void TFiasServer::Stop() {
    if (server_) {
        server_->Deactivate();
    }
}

bool TFiasServer::Active() const {
    return server_ && server_->Active();
}

uint16_t TFiasServer::Port() const {
    return server_ ? server_->Port() : 0;
}
