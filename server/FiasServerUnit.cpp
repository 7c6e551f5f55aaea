#include "server/FiasServerUnit.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "server/FiasRecordUnit.h"
#include "server/InterfaceServerUnit.h"

TFiasServer::TFiasServer(std::vector<TFiasEncoder> encoders, const TSysOption* settings, TLogSink log,
                         TActivityListener* activity)
    : settings_(settings), context_{TFiasServices{std::move(encoders), {}}, std::move(log), activity} {}

TFiasServer::~TFiasServer() = default;

void TFiasServer::Start(int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Invalid port number " + std::to_string(port));
    }
    // A server stopped before is replaced; releasing it waits for its links.
    server_.reset();
    context_.Services.Rooms.clear();
    if (settings_ != nullptr) {
        context_.Services.Rooms = settings_->FiasRooms;
    }
    for (const auto& [room, codes] : context_.Services.Rooms) {
        TFiasRoom ignored;
        if (!ReadFiasRoomCodes(codes, ignored)) {
            context_.Log.Write(
                "", "FiasRooms entry '" + room + "=" + codes +
                        "' is not Building,Floor,Room codes of two digits; key records for it are refused.");
        }
    }
    platform::TListenOptions options = ListenOptions(settings_, context_.Log);
    options.delimiter = FiasEtx;
    options.opening = [] { return FiasLinkOpening(); };
    auto server = std::make_unique<platform::TTcpServer>(
        [this](const platform::TRequest& request) { return FiasExecute(request, context_); },
        [this](const std::string& line) { context_.Log.Write(line); });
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
