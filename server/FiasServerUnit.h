#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/net/TcpServer.h"
#include "request/ActivityUnit.h"
#include "server/FiasKeyHandlerUnit.h"
#include "server/FiasLinkUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"

// The listener for PMSs that speak FIAS key records: each connection is a
// link that opens with this side's link records and carries any number of
// records, each ended by ETX; the key records reach the door-lock services
// start-up hands over.
class TFiasServer {
public:
    // encoders: the door-lock services a key record's KC chooses among by
    // name, the first without KC; settings: the listener's settings and the
    // room map, read at each start (none: the defaults, no map); activity:
    // the window told of each answered key record (none: no one). The
    // services, settings and window outlive the listener.
    TFiasServer(std::vector<TFiasEncoder> encoders, const TSysOption* settings, TLogSink log,
                TActivityListener* activity = nullptr);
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
    const TSysOption* const settings_;
    // Outlives the server below and its routines.
    TFiasLinkContext context_;
    std::unique_ptr<platform::TTcpServer> server_;
};
