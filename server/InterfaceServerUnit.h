#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/TcpServer.h"
#include "request/ActivityUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"

// The listening port of an interface kind from the system settings: 1 door
// lock, 2 police, 3 member card, 4 hand tag; -1 for any other kind (no port)
// or without settings.
int PortForKind(const TSysOption* settings, int kind);

// A listener's settings: ListenAddress, AllowedPeers (entries that cannot be
// read are logged), MaxConnections, MaxConnectionsPerPeer, IdleTimeout and
// SendTimeout; the defaults (every IPv4 address, everyone, no limits)
// without settings. Throws std::runtime_error, and logs, when ListenAddress
// is no address.
platform::TListenOptions ListenOptions(const TSysOption* settings, const TLogSink& log);

// A listener of one interface kind: serves every request with
// TCPServerExecute and the services start-up built, and reports the
// server's own events to its log. Holds whether door-lock connections stay
// open after their request; the requests change it.
class TInterfaceServer {
public:
    // settings: the listener's settings, read at each start (none: the
    // defaults); activity: the window told of each finished request (none:
    // no one). All of them outlive the listener.
    TInterfaceServer(int kind, const THandlerServices& services, const TSysOption* settings, TLogSink log,
                     TActivityListener* activity = nullptr);
    // Waits for every connection still in a request cycle.
    ~TInterfaceServer();

    TInterfaceServer(const TInterfaceServer&) = delete;
    TInterfaceServer& operator=(const TInterfaceServer&) = delete;

    // Binds the port on the settings' ListenAddress (every IPv4 address
    // without settings) and starts accepting, with their AllowedPeers,
    // MaxConnections, MaxConnectionsPerPeer, IdleTimeout and SendTimeout;
    // port 0 picks a free port. Entries of AllowedPeers that cannot be read
    // are logged. Throws std::runtime_error with the system's message when
    // the port cannot be bound or is out of range, and when ListenAddress is
    // no address (logged too).
    void Start(int port);

    // Stops accepting and closes every connection; throws std::runtime_error
    // when request cycles still run after 5000 ms.
    void Stop();

    bool Active() const;
    // The bound port while active.
    uint16_t Port() const;
    // The address listened on while active ("0.0.0.0", "::", "127.0.0.1", ...).
    std::string Address() const;
    // Whether door-lock connections stay open after their request now.
    bool KeepConnectionOpen() const { return context_.KeepConnectionOpen.load(); }

private:
    const TSysOption* const settings_;
    // Outlives the server below and its request cycles.
    TListenerContext context_;
    std::unique_ptr<platform::TTcpServer> server_;
};
