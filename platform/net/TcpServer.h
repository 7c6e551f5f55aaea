#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/net/LogRateLimiter.h"
#include "platform/net/PeerList.h"

namespace platform {

inline constexpr std::size_t MaxLineLength = 16384; // of a request, before its delimiter

// A request: the bytes before its delimiter (bytes after it start the next),
// or why the read failed: "Max line length exceeded." (the request is skipped
// up to its delimiter, so a kept connection goes on), "Connection Closed
// Gracefully.", "Connection closed by the server." or the socket's message.
struct TRequest {
    std::string bytes, error, peer; // peer: "127.0.0.1:53422"
};

struct TReply {
    std::optional<std::string> bytes; // sent as one block, as it stands
    bool keepOpen = false;            // read the next request, unless a read or write failed
    // Runs on the pool once the write ended, with its error (empty: sent), or
    // at once when nothing is sent; the connection is closed or read after it.
    std::function<void(const std::string& writeError)> written;
};

struct TListenOptions {
    std::string address;    // empty: every IPv4 address; "::" every IPv4 and IPv6 address
    TPeerList allowedPeers; // others are closed before anything is read
    std::size_t maxConnections = 0, maxConnectionsPerPeer = 0; // open at once, all and per address; 0: none
    std::chrono::seconds idleTimeout{0};  // closes a connection completing no request so long; 0: never
    std::chrono::seconds sendTimeout{10}; // closes a peer taking no byte of its answer so long
    char delimiter = '\0';                // ends each request
    std::function<std::string()> opening; // on the loop at accept; its bytes go out before the first read
};

// TCP server in the shape of Asio's HTTP server example: one event-loop
// thread accepts and reads each request up to its delimiter; a thread pool
// makes the reply and sends what the socket takes at once, the loop the rest.
// Each connection is a coroutine on the loop, reading its next request once
// its last reply is done with. Waiting for a request or for a peer to take its
// answer holds no thread.
class TTcpServer {
public:
    using Routine = std::function<TReply(const TRequest&)>;     // on the pool, many at once
    using LogRoutine = std::function<void(const std::string&)>; // thread-safe, never throws

    // A routine waiting for a device holds a thread; further requests queue in arrival order.
    explicit TTcpServer(
        Routine routine, LogRoutine log = [](const std::string&) {}, std::size_t threads = 8);
    // Stops if still active and waits for every connection, however long.
    ~TTcpServer();

    // Binds (port 0: a free one), listens with the system's largest backlog
    // and accepts; throws std::runtime_error when that fails.
    void Activate(uint16_t port, const TListenOptions& options = {});
    // Stops accepting, closes every connection and looks every 250 ms whether
    // they ended; throws std::runtime_error if some have not by the limit.
    void Deactivate();
    void SetStopWaitLimit(std::chrono::milliseconds limit) { stopWaitLimit_ = limit; }

    bool Active() const { return active_; }
    uint16_t Port() const { return port_; }
    std::string Address() const { return active_ ? address_ : std::string(); } // listened on
    std::size_t ConnectionCount() const { return open_; }                      // in any state

private:
    struct Connection;
    void Log(const std::string& text) const { log_(text); }
    template <typename F> void OnLoop(F f) { asio::post(io_, asio::use_future(std::move(f))).get(); }
    void Accept() {
        acceptor_.async_accept([this](auto ec, auto s) { OnAccept(ec, std::move(s)); });
    }
    void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    asio::awaitable<void> Serve(std::shared_ptr<Connection> connection, std::string peer);
    asio::awaitable<void> Watch(std::shared_ptr<Connection> connection);

    const Routine routine_;
    const LogRoutine log_;
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    asio::thread_pool pool_;
    std::atomic<bool> active_{false};
    uint16_t port_ = 0;
    std::string address_;
    std::chrono::milliseconds stopWaitLimit_{5000};
    std::atomic<std::size_t> open_{0}; // connections not yet ended
    // On the loop only:
    asio::ip::tcp::acceptor acceptor_{io_};
    asio::steady_timer backOff_{io_};
    TLogRateLimiter refusals_; // and failures to accept
    TListenOptions options_;
    std::set<std::shared_ptr<Connection>> connections_;
    std::thread loop_; // last: runs the loop over everything above
};

} // namespace platform
