#include "platform/net/TcpServer.h"

#include <asio.hpp>

#include <fcntl.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/net/LogRateLimiter.h"

namespace platform {

namespace {

using Clock = asio::steady_timer::clock_type;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);
const char* const ClosedByServerText = "Connection closed by the server.";

// IPv4-mapped IPv6 peers as plain IPv4, for the log and the limits.
asio::ip::address PlainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// Asio opens and accepts without close-on-exec; a program started meanwhile
// must keep neither the port nor a connection.
void CloseOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

struct TTcpServer::Impl {
    class Connection;

    Impl(Routine r, LogRoutine l, std::size_t threads)
        : routine(std::move(r)), log(std::move(l)), pool(threads == 0 ? 1 : threads) {}

    void Log(const std::string& text) noexcept {
        try {
            if (log) {
                log(text);
            }
        } catch (...) {
            // A failing log must not take the server down with it.
        }
    }

    // Runs f on the event loop and waits for it.
    template <typename F> void OnLoop(F f) {
        bool done = false;
        asio::post(io, [&] {
            f();
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }

    void Accept();
    void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& peer, const std::string& why);
    void Finished(const std::shared_ptr<Connection>& connection);

    const Routine routine;
    const LogRoutine log;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::thread_pool pool;
    std::thread loop;
    std::atomic<bool> active{false};
    uint16_t port = 0;
    std::string address;
    std::chrono::milliseconds stopWaitLimit{5000};

    // On the loop only.
    asio::ip::tcp::acceptor acceptor{io};
    asio::steady_timer backOff{io};
    std::string lastAcceptFailure; // logged once until accepting works again
    TLogRateLimiter refusals;
    TListenOptions options;
    std::set<std::shared_ptr<Connection>> connections;
    std::map<asio::ip::address, std::size_t> perPeer;

    // Connections not yet ended, for the stop and the count.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::size_t open = 0;
};

// One connection: read a request, let the routine reply on the pool, write
// the reply, hand over for its written routine, then read again or close.
// Touched only on the loop; the pool gets copies.
class TTcpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Impl& server, asio::ip::tcp::socket socket, asio::ip::address peer, uint16_t port)
        : server_(server), socket_(std::move(socket)), timer_(server.io), peer_(peer),
          peerText_(peer.to_string() + ":" + std::to_string(port)) {}

    const asio::ip::address& Peer() const { return peer_; }
    void Start() { Read(true); }
    void Stop() {
        aborted_ = true;
        Close();
    }

private:
    void Read(bool newRequest) {
        if (newRequest && server_.options.idleTimeout.count() > 0) {
            Arm(server_.options.idleTimeout);
        }
        asio::async_read_until(
            socket_, asio::dynamic_buffer(input_, MaxLineLength + 1), '\0',
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(const asio::error_code& ec, std::size_t n) {
        if (idleClosed_) {
            return Finish();
        }
        if (skipping_ && (!ec || ec == asio::error::not_found)) {
            // The rest of a request already rejected as too long.
            input_.erase(0, ec ? input_.size() : n);
            skipping_ = static_cast<bool>(ec);
            return Read(false);
        }
        Disarm();
        TRequest request{{}, {}, peerText_};
        if (!ec) {
            request.bytes = input_.substr(0, n - 1);
            input_.erase(0, n);
        } else if (ec == asio::error::not_found) {
            input_.clear();
            skipping_ = true;
            request.error = "Max line length exceeded.";
        } else {
            broken_ = true;
            request.error = aborted_                 ? ClosedByServerText
                            : ec == asio::error::eof ? "Connection Closed Gracefully."
                                                     : ec.message();
        }
        asio::post(server_.pool, [self = shared_from_this(), request = std::move(request)] {
            TReply reply;
            try {
                reply = self->server_.routine(request);
            } catch (const std::exception& e) {
                self->server_.Log(e.what());
                reply = {};
            } catch (...) {
                self->server_.Log("Unknown error in a connection.");
                reply = {};
            }
            asio::post(self->server_.io,
                       [self, reply = std::move(reply)]() mutable { self->Answer(std::move(reply)); });
        });
    }

    void Answer(TReply reply) {
        written_ = std::move(reply.written);
        keepOpen_ = reply.keepOpen && !broken_;
        if (!reply.bytes) {
            return Written({});
        }
        if (broken_ || !socket_.is_open()) {
            return Written(aborted_ ? ClosedByServerText : "Not connected.");
        }
        answer_ = std::move(*reply.bytes);
        taken_ = 0;
        writing_ = true;
        Arm(server_.options.sendTimeout);
        asio::async_write(
            socket_, asio::buffer(answer_),
            [this](const asio::error_code& ec, std::size_t taken) {
                // Each byte the peer takes puts the time-out off again.
                if (taken > taken_) {
                    taken_ = taken;
                    Arm(server_.options.sendTimeout);
                }
                return asio::transfer_all()(ec, taken);
            },
            [self = shared_from_this()](const asio::error_code& ec, std::size_t) { self->OnWritten(ec); });
    }

    void OnWritten(const asio::error_code& ec) {
        writing_ = false;
        Disarm();
        answer_ = {};
        if (!ec) {
            return Written({});
        }
        Written(timedOut_  ? asio::error::make_error_code(asio::error::timed_out).message()
                : aborted_ ? ClosedByServerText
                           : ec.message());
    }

    void Written(const std::string& error) {
        const bool keepOpen = keepOpen_ && error.empty();
        if (!written_) {
            return Continue(keepOpen);
        }
        asio::post(server_.pool, [self = shared_from_this(), written = std::exchange(written_, nullptr),
                                  error, keep = keepOpen]() mutable {
            try {
                written(error);
            } catch (const std::exception& e) {
                self->server_.Log(e.what());
                keep = false;
            } catch (...) {
                self->server_.Log("Unknown error in a connection.");
                keep = false;
            }
            written = nullptr; // what it holds goes before the connection closes
            asio::post(self->server_.io, [self, keep] { self->Continue(keep); });
        });
    }

    void Continue(bool keepOpen) {
        if (keepOpen && socket_.is_open()) {
            Read(true);
        } else {
            Finish();
        }
    }

    // One timer for the wait for a request and for the peer taking its answer.
    void Arm(std::chrono::seconds limit) {
        timer_.expires_after(limit);
        timer_.async_wait([self = shared_from_this()](const asio::error_code&) { self->OnTimer(); });
    }
    void Disarm() { timer_.expires_at(Clock::time_point::max()); }

    void OnTimer() {
        // A wait that was put off or called off finds its time not come.
        if (timer_.expiry() > Clock::now() || !socket_.is_open()) {
            return;
        }
        const std::string peer = "Connection from " + peer_.to_string() + " closed: ";
        if (writing_) {
            timedOut_ = true;
            server_.Log(peer + "no byte of its answer taken within " +
                        std::to_string(server_.options.sendTimeout.count()) + " s.");
        } else {
            idleClosed_ = true;
            server_.Log(peer + "no request within " + std::to_string(server_.options.idleTimeout.count()) +
                        " s.");
        }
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

    Impl& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    const asio::ip::address peer_;
    const std::string peerText_;
    std::string input_;  // read and not yet handed out
    std::string answer_; // while it is written
    std::size_t taken_ = 0;
    std::function<void(const std::string&)> written_;
    bool keepOpen_ = false;
    bool skipping_ = false; // inside a request already rejected as too long
    bool broken_ = false;   // a read found the peer gone or the socket broken
    bool aborted_ = false;  // closed by the stop
    bool writing_ = false;
    bool idleClosed_ = false;
    bool timedOut_ = false; // its answer was not taken in time
};

void TTcpServer::Impl::Accept() {
    acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void TTcpServer::Impl::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (!acceptor.is_open()) {
        return; // stopped
    }
    if (ec) {
        // Out of descriptors or memory: wait a little for some to be freed.
        if (ec.message() != lastAcceptFailure) {
            lastAcceptFailure = ec.message();
            Log("Accepting a connection failed: " + lastAcceptFailure);
        }
        backOff.expires_after(AcceptBackOff);
        backOff.async_wait([this](const asio::error_code& e) {
            if (!e && acceptor.is_open()) {
                Accept();
            }
        });
        return;
    }
    lastAcceptFailure.clear();
    CloseOnExec(socket.native_handle());
    Accept();

    asio::error_code peerError;
    const auto remote = socket.remote_endpoint(peerError);
    if (peerError) {
        return; // gone before we looked; closed with the socket
    }
    const asio::ip::address peer = PlainAddress(remote.address());
    if (!options.allowedPeers.Allows(peer)) {
        return Refuse(socket, peer, "not an allowed peer");
    }
    if (options.maxConnections > 0 && connections.size() >= options.maxConnections) {
        return Refuse(socket, peer,
                      "the limit of " + std::to_string(options.maxConnections) + " connections is reached");
    }
    const auto fromPeer = perPeer.find(peer);
    if (options.maxConnectionsPerPeer > 0 && fromPeer != perPeer.end() &&
        fromPeer->second >= options.maxConnectionsPerPeer) {
        return Refuse(socket, peer,
                      "the limit of " + std::to_string(options.maxConnectionsPerPeer) +
                          " connections from one address is reached");
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), peer, remote.port());
    connections.insert(connection);
    ++perPeer[peer];
    {
        std::lock_guard lock(mutex);
        ++open;
    }
    connection->Start();
}

void TTcpServer::Impl::Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& peer,
                              const std::string& why) {
    // Logged before the close, so the peer seeing it means the line is there.
    if (refusals.Allow(peer.to_string(), Clock::now())) {
        Log("Connection from " + peer.to_string() + " refused: " + why + ".");
    }
    asio::error_code ignored;
    socket.close(ignored);
}

void TTcpServer::Impl::Finished(const std::shared_ptr<Connection>& connection) {
    connections.erase(connection);
    if (const auto fromPeer = perPeer.find(connection->Peer()); --fromPeer->second == 0) {
        perPeer.erase(fromPeer);
    }
    std::lock_guard lock(mutex);
    --open;
    changed.notify_all();
}

TTcpServer::TTcpServer(Routine routine, LogRoutine log, std::size_t threads)
    : impl_(std::make_unique<Impl>(std::move(routine), std::move(log), threads)) {
    impl_->loop = std::thread([&d = *impl_] { d.io.run(); });
}

TTcpServer::~TTcpServer() {
    Impl& d = *impl_;
    try {
        Deactivate();
    } catch (const std::exception& e) {
        d.Log(e.what());
    }
    {
        std::unique_lock lock(d.mutex);
        if (d.open > 0) {
            const std::size_t left = d.open;
            lock.unlock();
            d.Log("Waiting for " + std::to_string(left) + " connection thread(s) that outlived the stop.");
            lock.lock();
        }
        d.changed.wait(lock, [&d] { return d.open == 0; });
    }
    d.pool.join();
    d.work.reset();
    d.loop.join();
}

void TTcpServer::Activate(uint16_t port, const TListenOptions& options) {
    Impl& d = *impl_;
    if (d.active) {
        return;
    }
    asio::ip::address address = asio::ip::address_v4::any();
    if (!options.address.empty() && !TPeerList::ParseAddress(options.address, address)) {
        throw std::runtime_error("Could not bind port " + std::to_string(port) + ": '" + options.address +
                                 "' is not an IP address.");
    }
    asio::error_code ec;
    d.OnLoop([&] {
        const asio::ip::tcp::endpoint endpoint(address, port);
        d.acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            CloseOnExec(d.acceptor.native_handle());
            // Lets a restart bind at once while old connections linger in
            // TIME_WAIT; a second listener on the port still fails.
            d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec && address.is_v6() && address.is_unspecified()) {
            // "::" takes IPv4 peers too, as mapped addresses.
            d.acceptor.set_option(asio::ip::v6_only(false), ec);
        }
        if (!ec) {
            d.acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            // A burst of front-desk and PMS connections must not overflow the
            // queue: each overflow costs the client a retry a second later.
            d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (!ec) {
            d.port = d.acceptor.local_endpoint(ec).port();
        }
        if (ec) {
            asio::error_code ignored;
            d.acceptor.close(ignored);
            return;
        }
        d.options = options;
        d.address = address.to_string();
        d.lastAcceptFailure.clear();
        d.Accept();
    });
    if (ec) {
        throw std::runtime_error("Could not bind port " + std::to_string(port) + ": " + ec.message());
    }
    d.active = true;
}

void TTcpServer::Deactivate() {
    Impl& d = *impl_;
    if (!d.active.exchange(false)) {
        return;
    }
    d.OnLoop([&d] {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        d.backOff.cancel();
        for (const auto& connection : d.connections) {
            connection->Stop();
        }
    });
    std::unique_lock lock(d.mutex);
    auto waited = std::chrono::milliseconds(0);
    while (d.open > 0 && waited < d.stopWaitLimit) {
        const auto step = std::min(StopWaitStep, d.stopWaitLimit - waited);
        d.changed.wait_for(lock, step, [&d] { return d.open == 0; });
        waited += step;
    }
    if (d.open > 0) {
        throw std::runtime_error("The server stopped, but " + std::to_string(d.open) +
                                 " connection thread(s) did not end within " +
                                 std::to_string(d.stopWaitLimit.count()) + " ms.");
    }
}

void TTcpServer::SetStopWaitLimit(std::chrono::milliseconds limit) {
    impl_->stopWaitLimit = limit;
}

bool TTcpServer::Active() const {
    return impl_->active;
}

uint16_t TTcpServer::Port() const {
    return impl_->port;
}

std::string TTcpServer::Address() const {
    return impl_->active ? impl_->address : std::string();
}

std::size_t TTcpServer::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

} // namespace platform
