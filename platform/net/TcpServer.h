#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/net/NulFramer.h"
#include "platform/net/PeerList.h"

namespace platform {

// One accepted connection, as the per-connection routine sees it during one
// request cycle.
class TConnection {
public:
    virtual ~TConnection() = default;

    // The request of this cycle: the bytes up to the first NUL byte, which
    // the server read before the routine was called (the NUL is dropped;
    // bytes after it stay for the next cycle). Throws std::runtime_error with
    // "Max line length exceeded." when more than maxLength bytes (at most
    // MaxLineLength) came without a NUL, "Connection Closed Gracefully." when
    // the peer closed first, "Connection closed by the server." when the
    // server stopped, or the socket's own message when the connection broke.
    // A request rejected as too long is skipped up to its NUL, so a
    // connection kept open goes on with the next request. One call a cycle.
    virtual std::string ReadLn(std::size_t maxLength = MaxLineLength) = 0;

    // Writes the whole block; returns once it is sent, throws on failure.
    virtual void Write(std::string_view bytes) = 0;

    // Closes the connection; unread input is discarded. Never throws.
    virtual void Disconnect() = 0;

    // False once this side closed it, or a read or write found it closed
    // by the peer or broken.
    virtual bool Connected() const = 0;

    // The peer's address and port ("127.0.0.1:53422"); empty when unknown.
    virtual std::string PeerAddress() const { return {}; }
};

class TAsyncConnection;

// Where and whom the server listens for.
struct TListenOptions {
    // An IPv4 or IPv6 address; empty: every IPv4 address. "::" listens on
    // every IPv4 and IPv6 address.
    std::string address;
    // Peers outside it are closed before anything is read.
    TPeerList allowedPeers;
    // Connections beyond this many are closed at once; 0: no limit.
    std::size_t maxConnections = 0;
    // The same for the connections from one address, so that one peer
    // cannot take every place; 0: no limit.
    std::size_t maxConnectionsPerPeer = 0;
    // A connection that has not completed a request for this long is
    // closed; 0: never.
    std::chrono::seconds idleTimeout{0};
};

// TCP server whose connections hold no thread while they wait: accepting,
// reading up to the NUL and writing run on a few event-loop threads. Once a
// request has arrived, the routine runs for it on a worker thread (a pool
// that grows on demand up to a bound); cycles of one connection run one
// after another, and the next request is read when the routine returns with
// the connection still open.
class TTcpServer {
public:
    using ExecuteRoutine = std::function<void(TConnection&)>;
    // Called from the server's threads at any time: must be thread-safe.
    using LogRoutine = std::function<void(const std::string&)>;

    explicit TTcpServer(ExecuteRoutine execute, LogRoutine log = {});
    // Stops if still active and waits for every routine, however long that
    // takes, so nothing outlives what it uses.
    ~TTcpServer();

    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Binds, listens with the system's largest backlog and starts
    // accepting. Port 0 picks a free port (tests). Throws
    // std::runtime_error when the address is not one or the port cannot be
    // bound.
    void Activate(uint16_t port, const TListenOptions& options = {});

    // Stops accepting, closes every connection and waits for their routines
    // in 250 ms steps for at most 5000 ms; throws std::runtime_error if some
    // are still running then.
    void Deactivate();

    // How long Deactivate waits for the routines (5000 ms).
    void SetStopWaitLimit(std::chrono::milliseconds limit);

    bool Active() const;
    uint16_t Port() const;
    // The address listened on, as text, while active.
    std::string Address() const;
    // Connections open (idle, reading, or in their routine).
    std::size_t ConnectionCount() const;

private:
    friend class TAsyncConnection;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
