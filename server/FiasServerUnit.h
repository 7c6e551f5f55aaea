#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/TcpServer.h"
#include "server/FiasKeyHandlerUnit.h"

// The listener for PMSs that speak FIAS key records: each connection is a
// link that opens with this side's link records and carries any number of
// records, each ended by ETX; the key records reach the door-lock services
// start-up hands over.
class TFiasServer {
public:
    explicit TFiasServer(TFiasServices services);
    // Waits for every link still in a record.
    ~TFiasServer();

    TFiasServer(const TFiasServer&) = delete;
    TFiasServer& operator=(const TFiasServer&) = delete;

    // Binds the port under the XML listener's settings (ListenAddress,
    // AllowedPeers, MaxConnections, MaxConnectionsPerPeer, IdleTimeout,
    // SendTimeout) and starts accepting; port 0 picks a free port. A
    // [FiasRooms] entry that cannot be read is logged. Throws
    // std::runtime_error as the XML listener's Start does.
    void Start(int port);

    // Stops accepting and closes every link; throws std::runtime_error when
    // records are still being handled after 5000 ms.
    void Stop();

    bool Active() const;
    // The bound port while active.
    uint16_t Port() const;

private:
    TFiasServices services_;
    std::unique_ptr<platform::TTcpServer> server_;
};
