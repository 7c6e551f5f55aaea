#include "platform/net/TcpServer.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fcntl.h>

namespace platform {

namespace {

using Clock = asio::steady_timer::clock_type;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
constexpr auto AsTuple = asio::experimental::as_tuple(asio::use_awaitable);
const char* const ClosedByServerText = "Connection closed by the server.";

} // namespace

// A connection's socket and the deadline its watch keeps. On the loop only.
struct TTcpServer::Connection {
    asio::ip::tcp::socket socket;
    const asio::ip::address peer;
    asio::steady_timer timer{socket.get_executor()};
    Clock::time_point deadline = Clock::time_point::max();
    bool writing = false, aborted = false, timedOut = false;

    // What it waits for now may take so long; 0: any time.
    void Wait(std::chrono::seconds limit) {
        deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
        if (deadline < timer.expiry())
            timer.cancel(); // the watch looks again
    }
    void Close() {
        asio::error_code ignored;
        socket.close(ignored);
    }
};

// Reads a request, has the pool make the reply, writes it, has the pool run
// its written routine, then reads the next request or closes.
asio::awaitable<void> TTcpServer::Serve(std::shared_ptr<Connection> c, std::string peer) {
    std::string input, opening = options_.opening ? options_.opening() : ""; // input: read, not handed out
    const auto read = [&] {
        return asio::async_read_until(c->socket, asio::dynamic_buffer(input, MaxLineLength + 1),
                                      options_.delimiter, AsTuple);
    };
    try {
        if (!opening.empty()) { // a failed write shows in the first read
            c->Wait(options_.sendTimeout);
            co_await asio::async_write(c->socket, asio::buffer(opening), AsTuple);
        }
        for (bool keepOpen = true, skipping = false; keepOpen;) {
            c->Wait(options_.idleTimeout);
            auto [ec, n] = co_await read();
            for (; skipping && (!ec || ec == asio::error::not_found); std::tie(ec, n) = co_await read()) {
                input.erase(0, ec ? input.size() : n); // the rest of a request rejected as too long
                skipping = static_cast<bool>(ec);
            }
            if (c->timedOut)
                break; // idle
            c->Wait(std::chrono::seconds(0));
            TRequest request{input.substr(0, ec ? 0 : n - 1), "", peer};
            input.erase(0, ec ? input.size() : n);
            skipping = ec == asio::error::not_found;
            if (ec && !skipping)
                c->Close(); // the peer is gone or the socket broken
            if (ec)
                request.error = skipping                 ? "Max line length exceeded."
                                : c->aborted             ? ClosedByServerText
                                : ec == asio::error::eof ? "Connection Closed Gracefully."
                                                         : ec.message();
            TReply reply = co_await OnPool([&] { return routine_(request); });
            std::string error = reply.bytes && !c->socket.is_open()
                                    ? (c->aborted ? ClosedByServerText : "Not connected.")
                                    : "";
            if (reply.bytes && c->socket.is_open()) {
                c->writing = true;
                c->Wait(options_.sendTimeout);
                const auto taken = [&, before = std::size_t(0)](const asio::error_code& e,
                                                                std::size_t total) mutable {
                    if (total > std::exchange(before, total))
                        c->Wait(options_.sendTimeout); // each byte taken puts the time-out off again
                    return asio::transfer_all()(e, total);
                };
                auto [wec, sent] =
                    co_await asio::async_write(c->socket, asio::buffer(*reply.bytes), taken, AsTuple);
                c->writing = false;
                c->Wait(std::chrono::seconds(0));
                if (wec)
                    error = c->timedOut  ? "Connection timed out"
                            : c->aborted ? ClosedByServerText
                                         : wec.message();
            }
            if (reply.written) // what it holds goes on the pool, before the connection is closed
                co_await OnPool([&] { std::exchange(reply.written, nullptr)(error); });
            keepOpen = reply.keepOpen && error.empty() && c->socket.is_open();
        }
    } catch (const std::exception& e) {
        Log(e.what()); // of the routine or its written routine
    }
    c->Close();
    c->timer.cancel(); // ends the watch
    connections_.erase(c);
    --open_;
}

template <typename F> asio::awaitable<std::invoke_result_t<F>> TTcpServer::OnPool(F f) {
    co_return co_await asio::co_spawn(
        pool_, [&]() -> asio::awaitable<std::invoke_result_t<F>> { co_return f(); }, asio::use_awaitable);
}

// Closes the connection once its deadline has passed.
asio::awaitable<void> TTcpServer::Watch(std::shared_ptr<Connection> c) {
    while (c->socket.is_open()) {
        c->timer.expires_at(c->deadline);
        co_await c->timer.async_wait(AsTuple);
        if (c->deadline > Clock::now() || !c->socket.is_open())
            continue; // put off or called off
        c->timedOut = true;
        Log("Connection from " + c->peer.to_string() +
            " closed: " + (c->writing ? "no byte of its answer taken" : "no request") + " within " +
            std::to_string((c->writing ? options_.sendTimeout : options_.idleTimeout).count()) + " s.");
        c->Close(); // the pending read or write ends
    }
}

TTcpServer::TTcpServer(Routine routine, LogRoutine log, std::size_t threads)
    : routine_(std::move(routine)), log_(std::move(log)), pool_(std::max<std::size_t>(threads, 1)),
      loop_([this] { io_.run(); }) {}

TTcpServer::~TTcpServer() {
    try {
        Deactivate();
    } catch (const std::exception& e) {
        Log(e.what());
    }
    if (open_ > 0)
        Log("Waiting for " + std::to_string(open_) + " connection thread(s) that outlived the stop.");
    while (open_ > 0)
        std::this_thread::sleep_for(StopWaitStep);
    pool_.join();
    work_.reset();
    loop_.join();
}

void TTcpServer::Activate(uint16_t port, const TListenOptions& options) {
    if (active_)
        return;
    const std::string failed = "Could not bind port " + std::to_string(port) + ": ";
    asio::ip::address address = asio::ip::address_v4::any();
    if (!options.address.empty() && !TPeerList::ParseAddress(options.address, address))
        throw std::runtime_error(failed + "'" + options.address + "' is not an IP address.");
    const asio::ip::tcp::endpoint endpoint(address, port);
    asio::ip::tcp::acceptor acceptor(io_);
    try {
        acceptor.open(endpoint.protocol());
        // Asio opens and accepts without close-on-exec; a program started
        // meanwhile must keep neither the port nor a connection.
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        acceptor.set_option(asio::socket_base::reuse_address(true)); // binds while old connections linger
        if (address.is_v6() && address.is_unspecified())
            acceptor.set_option(asio::ip::v6_only(false)); // IPv4 peers as mapped addresses
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections); // a burst costs nobody a retry
        port_ = acceptor.local_endpoint().port();
    } catch (const std::system_error& e) {
        throw std::runtime_error(failed + e.code().message());
    }
    address_ = address.to_string();
    // The loop owns the acceptor and the connections.
    OnLoop([&] {
        acceptor_ = std::move(acceptor);
        options_ = options;
        Accept();
    });
    active_ = true;
}

void TTcpServer::Deactivate() {
    if (!active_.exchange(false))
        return;
    OnLoop([this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        backOff_.cancel();
        for (const auto& connection : connections_) {
            connection->aborted = true;
            connection->Close();
        }
    });
    for (auto waited = std::chrono::milliseconds(0); open_ > 0 && waited < stopWaitLimit_;
         waited += StopWaitStep)
        std::this_thread::sleep_for(std::min(StopWaitStep, stopWaitLimit_ - waited));
    if (open_ > 0)
        throw std::runtime_error("The server stopped, but " + std::to_string(open_) +
                                 " connection thread(s) did not end within " +
                                 std::to_string(stopWaitLimit_.count()) + " ms.");
}

void TTcpServer::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (!acceptor_.is_open())
        return; // stopped
    if (ec) {
        // Out of descriptors or memory: wait a little for some to be freed.
        if (refusals_.Allow(ec.message(), Clock::now()))
            Log("Accepting a connection failed: " + ec.message());
        backOff_.expires_after(std::chrono::milliseconds(100));
        return backOff_.async_wait([this](const asio::error_code& e) {
            if (!e && acceptor_.is_open())
                Accept();
        });
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    Accept();
    asio::error_code gone;
    const auto remote = socket.remote_endpoint(gone);
    if (gone)
        return;
    auto peer = remote.address();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    const auto limit = [](std::size_t n) { return "the limit of " + std::to_string(n) + " connections"; };
    const auto refuse = [&](const std::string& why) { // logged before the socket closes on return
        if (refusals_.Allow(peer.to_string(), Clock::now()))
            Log("Connection from " + peer.to_string() + " refused: " + why + ".");
    };
    const auto fromPeer = [&](const auto& c) { return c->peer == peer; };
    if (!options_.allowedPeers.Allows(peer))
        return refuse("not an allowed peer");
    if (options_.maxConnections > 0 && connections_.size() >= options_.maxConnections)
        return refuse(limit(options_.maxConnections) + " is reached");
    if (options_.maxConnectionsPerPeer > 0 &&
        std::size_t(std::ranges::count_if(connections_, fromPeer)) >= options_.maxConnectionsPerPeer)
        return refuse(limit(options_.maxConnectionsPerPeer) + " from one address is reached");
    socket.set_option(asio::ip::tcp::no_delay(true), gone);
    const auto text = peer.to_string() + ":" + std::to_string(remote.port());
    auto connection = std::make_shared<Connection>(Connection{std::move(socket), peer});
    connections_.insert(connection);
    ++open_;
    asio::co_spawn(io_, Serve(connection, text), asio::detached);
    asio::co_spawn(io_, Watch(connection), asio::detached);
}

} // namespace platform
