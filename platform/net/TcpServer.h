#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/PeerList.h"

namespace platform {

// The longest request before its NUL byte.
inline constexpr std::size_t MaxLineLength = 16384;

// One request of a connection: the bytes before its NUL byte (the NUL is
// dropped; bytes after it start the next request), or the failed read in
// their place.
struct TRequest {
    std::string bytes;
    // Empty when the request came; else "Max line length exceeded." (the
    // request is skipped up to its NUL, so a kept connection goes on),
    // "Connection Closed Gracefully.", "Connection closed by the server." or
    // the socket's message.
    std::string error;
    std::string peer; // "127.0.0.1:53422"
};

// What the routine makes of a request.
struct TReply {
    // Sent as one block, as it stands; none: nothing is sent.
    std::optional<std::string> bytes;
    // Read the next request on this connection; after a failed read or write
    // it is closed all the same.
    bool keepOpen = false;
    // Runs once the write ended, with its error (empty: sent), or at once
    // when nothing is sent; the connection is closed or read again after it.
    std::function<void(const std::string& writeError)> written;
};

// Where and whom the server listens for, and how long it waits for them.
struct TListenOptions {
    // An IPv4 or IPv6 address; empty: every IPv4 address. "::" listens on
    // every IPv4 and IPv6 address.
    std::string address;
    // Peers outside it are closed before anything is read.
    TPeerList allowedPeers;
    // Connections beyond this many, at all or from one address, are closed
    // at once; 0: no limit.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerPeer = 0;
    // A connection that completes no request for this long is closed; 0: never.
    std::chrono::seconds idleTimeout{0};
    // A peer that takes no byte of its answer for this long is closed.
    std::chrono::seconds sendTimeout{10};
};

// TCP server in the shape of Asio's HTTP server example. One event-loop
// thread accepts, reads each request up to its NUL byte and writes the
// answers; the routine runs for each request on a thread pool. A connection
// reads its next request only once the reply to the last is done with, so
// its requests are handled one after another, and an idle connection or one
// whose peer does not read holds no thread.
class TTcpServer {
public:
    // Called on the pool, for many connections at once.
    using Routine = std::function<TReply(const TRequest&)>;
    // Called from the server's threads at any time: must be thread-safe.
    using LogRoutine = std::function<void(const std::string&)>;

    // The pool's threads; a routine that waits for a device holds one.
    static constexpr std::size_t DefaultThreads = 32;

    explicit TTcpServer(Routine routine, LogRoutine log = {}, std::size_t threads = DefaultThreads);
    // Stops if still active and waits for every connection, however long
    // that takes, so no routine outlives what it uses.
    ~TTcpServer();

    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Binds, listens with the system's largest backlog and starts
    // accepting. Port 0 picks a free port (tests). Throws
    // std::runtime_error when the address is not one or the port cannot be
    // bound.
    void Activate(uint16_t port, const TListenOptions& options = {});

    // Stops accepting, closes every connection and waits for them to end in
    // 250 ms steps for at most 5000 ms; throws std::runtime_error if some
    // are still in their routine then.
    void Deactivate();

    // How long Deactivate waits for the connections (5000 ms).
    void SetStopWaitLimit(std::chrono::milliseconds limit);

    bool Active() const;
    uint16_t Port() const;
    // The address listened on, as text, while active.
    std::string Address() const;
    // Connections open (idle, reading, in their routine or writing).
    std::size_t ConnectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
