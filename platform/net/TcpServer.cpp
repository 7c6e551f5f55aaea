#include "platform/net/TcpServer.h"

#include <asio.hpp>
#include <fcntl.h>

namespace platform {

namespace {

using Clock = asio::steady_timer::clock_type;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
const char* const ClosedByServerText = "Connection closed by the server.";

} // namespace

// Reads a request, has the pool make the reply, writes it, has the pool run
// its written routine, then reads again or closes. Touched on the loop only.
struct TTcpServer::Connection : std::enable_shared_from_this<Connection> {
    Connection(TTcpServer& server, asio::ip::tcp::socket socket, const asio::ip::address& peer, uint16_t port)
        : peer(peer), server_(server), socket_(std::move(socket)), timer_(server.io_),
          peerText_(peer.to_string() + ":" + std::to_string(port)) {}

    const asio::ip::address peer;

    void Read(bool newRequest) {
        if (newRequest && server_.options_.idleTimeout.count() > 0)
            Arm(server_.options_.idleTimeout);
        asio::async_read_until(
            socket_, asio::dynamic_buffer(input_, MaxLineLength + 1), '\0',
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) { self->OnRead(ec, n); });
    }
    void OnRead(const asio::error_code& ec, std::size_t n) {
        if (timedOut_)
            return Finish();
        const bool tooLong = ec == asio::error::not_found;
        if (skipping_ && (!ec || tooLong)) {
            // The rest of a request already rejected as too long.
            skipping_ = tooLong;
            input_.erase(0, ec ? input_.size() : n);
            return Read(false);
        }
        Disarm();
        TRequest request{input_.substr(0, ec ? 0 : n - 1), "", peerText_};
        input_.erase(0, ec ? input_.size() : n);
        skipping_ = tooLong;
        if (ec && !tooLong)
            Close(); // the peer is gone or the socket broken: nothing more is read or written
        if (ec)
            request.error = tooLong                  ? "Max line length exceeded."
                            : aborted_               ? ClosedByServerText
                            : ec == asio::error::eof ? "Connection Closed Gracefully."
                                                     : ec.message();
        OnPool([request = std::move(request)](Connection& self) {
            asio::post(self.server_.io_,
                       [self = self.shared_from_this(), reply = self.server_.routine_(request)]() mutable {
                           self->Answer(std::move(reply));
                       });
        });
    }

    void Answer(TReply reply) {
        written_ = std::move(reply.written);
        keepOpen_ = reply.keepOpen;
        if (!reply.bytes || !socket_.is_open())
            return Written(!reply.bytes ? "" : aborted_ ? ClosedByServerText : "Not connected.");
        answer_ = std::move(*reply.bytes);
        Arm(server_.options_.sendTimeout);
        asio::async_write(
            socket_, asio::buffer(answer_),
            [this, taken = std::size_t(0)](const asio::error_code& ec, std::size_t total) mutable {
                if (total > std::exchange(taken, total)) // each byte taken puts the time-out off again
                    Arm(server_.options_.sendTimeout);
                return asio::transfer_all()(ec, total);
            },
            [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                self->Disarm();
                self->answer_ = {};
                self->Written(!ec               ? ""
                              : self->timedOut_ ? "Connection timed out"
                              : self->aborted_  ? ClosedByServerText
                                                : ec.message());
            });
    }

    void Written(const std::string& error) {
        const bool keepOpen = keepOpen_ && error.empty();
        if (!written_)
            return Continue(keepOpen);
        OnPool([error, keepOpen, written = std::exchange(written_, nullptr)](Connection& self) mutable {
            written(error);
            written = nullptr; // what it holds goes before the connection is closed
            asio::post(self.server_.io_,
                       [self = self.shared_from_this(), keepOpen] { self->Continue(keepOpen); });
        });
    }
    void Continue(bool keepOpen) {
        if (keepOpen && socket_.is_open())
            Read(true);
        else
            Finish();
    }

    // Runs f on the pool; an error of it is logged and closes the connection.
    template <typename F> void OnPool(F f) {
        asio::post(server_.pool_, [self = shared_from_this(), f = std::move(f)]() mutable {
            try {
                return f(*self);
            } catch (const std::exception& e) {
                self->server_.Log(e.what());
            }
            asio::post(self->server_.io_, [self] { self->Finish(); });
        });
    }

    // One timer, for the wait for a request and for the peer to take its answer.
    void Arm(std::chrono::seconds limit) {
        timer_.expires_after(limit);
        timer_.async_wait([self = shared_from_this()](const asio::error_code&) { self->OnTimer(); });
    }
    void Disarm() { timer_.expires_at(Clock::time_point::max()); }
    void OnTimer() {
        // A wait that was put off or called off finds its time not come.
        if (timer_.expiry() > Clock::now() || !socket_.is_open())
            return;
        timedOut_ = true;
        const bool writing = !answer_.empty();
        const auto limit = writing ? server_.options_.sendTimeout : server_.options_.idleTimeout;
        server_.Log("Connection from " + peer.to_string() +
                    " closed: " + (writing ? "no byte of its answer taken" : "no request") + " within " +
                    std::to_string(limit.count()) + " s.");
        Close(); // the pending read or write ends and finishes the connection
    }

    void Close() {
        asio::error_code ignored;
        socket_.shutdown(asio::socket_base::shutdown_both, ignored);
        socket_.close(ignored);
    }
    void Finish() {
        Close();
        Disarm();
        server_.Finished(shared_from_this());
    }

    TTcpServer& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    const std::string peerText_;
    std::string input_;  // read and not yet handed out
    std::string answer_; // while it is written
    std::function<void(const std::string&)> written_;
    bool keepOpen_ = false;
    bool skipping_ = false; // inside a request already rejected as too long
    bool aborted_ = false;  // closed by the stop
    bool timedOut_ = false;
};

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
    asio::post(io_, asio::use_future([&] {
                   acceptor_ = std::move(acceptor);
                   options_ = options;
                   Accept();
               }))
        .get();
    active_ = true;
}

void TTcpServer::Deactivate() {
    if (!active_.exchange(false))
        return;
    asio::post(io_, asio::use_future([this] {
                   asio::error_code ignored;
                   acceptor_.close(ignored);
                   backOff_.cancel();
                   for (const auto& connection : connections_) {
                       connection->aborted_ = true;
                       connection->Close();
                   }
               }))
        .get();
    for (auto waited = std::chrono::milliseconds(0); open_ > 0 && waited < stopWaitLimit_;
         waited += StopWaitStep)
        std::this_thread::sleep_for(std::min(StopWaitStep, stopWaitLimit_ - waited));
    if (open_ > 0)
        throw std::runtime_error("The server stopped, but " + std::to_string(open_) +
                                 " connection thread(s) did not end within " +
                                 std::to_string(stopWaitLimit_.count()) + " ms.");
}

void TTcpServer::Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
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
    if (!options_.allowedPeers.Allows(peer))
        return Refuse(socket, peer, "not an allowed peer");
    if (options_.maxConnections > 0 && connections_.size() >= options_.maxConnections)
        return Refuse(socket, peer, limit(options_.maxConnections) + " is reached");
    if (options_.maxConnectionsPerPeer > 0 && perPeer_[peer] >= options_.maxConnectionsPerPeer)
        return Refuse(socket, peer, limit(options_.maxConnectionsPerPeer) + " from one address is reached");
    socket.set_option(asio::ip::tcp::no_delay(true), gone);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), peer, remote.port());
    connections_.insert(connection);
    ++perPeer_[peer];
    ++open_;
    connection->Read(true);
}

void TTcpServer::Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& peer,
                        const std::string& why) {
    // Logged before the close: a peer that sees it closed finds the line there.
    if (refusals_.Allow(peer.to_string(), Clock::now()))
        Log("Connection from " + peer.to_string() + " refused: " + why + ".");
    asio::error_code ignored;
    socket.close(ignored);
}

void TTcpServer::Finished(const std::shared_ptr<Connection>& connection) {
    connections_.erase(connection);
    if (const auto held = perPeer_.find(connection->peer); --held->second == 0)
        perPeer_.erase(held);
    --open_;
}

} // namespace platform
