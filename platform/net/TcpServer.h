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

namespace platform {

// One accepted connection, as the per-connection routine sees it.
class TConnection {
public:
    virtual ~TConnection() = default;

    // Reads up to the first NUL byte, which is consumed and dropped; bytes
    // after it stay for the next read. Throws std::runtime_error with
    // "Max line length exceeded." when more than maxLength bytes come without
    // a NUL, "Connection Closed Gracefully." when the peer closes first,
    // "Connection closed by the server." when the server stops, or the
    // socket's own message when the connection breaks. A request rejected
    // as too long is skipped up to its NUL, so a connection kept open goes
    // on with the next request.
    virtual std::string ReadLn(std::size_t maxLength = MaxLineLength) = 0;

    // Writes the whole block in one write operation; throws on failure.
    virtual void Write(std::string_view bytes) = 0;

    // Closes the connection; unread input is discarded. Never throws.
    // Called on the connection's own thread.
    virtual void Disconnect() = 0;

    // False once this side closed it, or a read or write found it closed
    // by the peer or broken.
    virtual bool Connected() const = 0;

    // The peer's address and port ("127.0.0.1:53422"); empty when unknown.
    virtual std::string PeerAddress() const { return {}; }
};

// Thread-per-connection TCP server on all local IPv4 addresses. The routine
// runs again and again on a connection's own thread while the connection
// stays open.
class TTcpServer {
public:
    using ExecuteRoutine = std::function<void(TConnection&)>;
    // Called from the server's threads at any time: must be thread-safe.
    using LogRoutine = std::function<void(const std::string&)>;

    explicit TTcpServer(ExecuteRoutine execute, LogRoutine log = {});
    // Stops if still active and waits for every connection thread, however
    // long that takes, so no thread outlives what it uses.
    ~TTcpServer();

    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Binds, listens with the backlog and starts accepting. Port 0 picks a
    // free port (tests). Throws std::runtime_error with the system's message
    // when the port cannot be bound.
    void Activate(uint16_t port, int backlog = 15);

    // Stops accepting, closes every connection and waits for the connection
    // threads in 250 ms steps for at most 5000 ms; throws std::runtime_error
    // if some are still running then.
    void Deactivate();

    // How long Deactivate waits for the connection threads (5000 ms).
    void SetStopWaitLimit(std::chrono::milliseconds limit);

    bool Active() const;
    uint16_t Port() const;
    // Connection threads still running.
    std::size_t ConnectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
