#include "platform/net/TcpServer.h"

#include <asio.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net/ConnectionArena.h"
#include "platform/net/LogRateLimiter.h"
#include "platform/sync/WorkerPool.h"

namespace platform {

namespace {

// Worker threads run the request handlers (XML parsing, SQLite, the encoder
// binding); 256 KiB is several times their deepest use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t WorkerStackSize = 2 * 1024 * 1024;
#else
constexpr std::size_t WorkerStackSize = 256 * 1024;
#endif

// Reached only while requests wait in the pool's queue past its limit (a
// slow device, or more than it serves); requests beyond wait their turn.
constexpr std::size_t MaxWorkers = 64;
constexpr std::size_t ReadChunkSize = 4096;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);

const char* const ClosedByServerText = "Connection closed by the server.";

// One event-loop thread does the accepting, reading and closing for every
// connection, which costs it a few microseconds each: far more than the
// encoder can serve. A second loop would only add hand-overs that wake it.
// Being one thread, the loop runs its handlers one after another without a
// strand.
using LoopExecutor = asio::io_context::executor_type;

// A result one thread waits for and the event loop gives. Shared with the
// handler, which may still be inside Give when the wait returns. No virtual
// calls (unlike std::promise), so a process out of descriptors can use it
// under the sanitizers too.
class TLoopResult {
public:
    void Give(asio::error_code ec = {}) {
        std::lock_guard lock(mutex_);
        ec_ = ec;
        given_ = true;
        ready_.notify_all();
    }
    asio::error_code Wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return given_; });
        return ec_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool given_ = false;
    asio::error_code ec_;
};

// The peer's address for the log and the allowed list; IPv4-mapped IPv6
// peers as plain IPv4.
std::string PeerText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

TPeerList::TAddress PeerBytes(const asio::ip::address& address) {
    TPeerList::TAddress bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::copy(v4.begin(), v4.end(), bytes.begin() + 12);
    } else {
        const auto v6 = address.to_v6().to_bytes();
        std::copy(v6.begin(), v6.end(), bytes.begin());
    }
    return bytes;
}

} // namespace

class TAsyncConnection;

struct TTcpServer::Impl : std::enable_shared_from_this<TTcpServer::Impl> {
    Impl(ExecuteRoutine e, LogRoutine l)
        : execute(std::move(e)), log(std::move(l)),
          pool(std::make_unique<TWorkerPool>(MaxWorkers, WorkerStackSize,
                                             [this](const std::string& line) { Log(line); })) {}

    void Log(const std::string& text) {
        if (!log) {
            return;
        }
        try {
            log(text);
        } catch (...) {
            // A failing log must not take the server down with it.
        }
    }

    void Accept();
    void OnReadable(asio::error_code ec);
    void BackOff(const std::string& failure);
    void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void Refuse(asio::ip::tcp::socket& socket, const std::string& peer, const std::string& why);
    void Finished(uint64_t id);

    ExecuteRoutine execute;
    LogRoutine log;

    asio::io_context io{1}; // run by the one loop thread
    LoopExecutor loop{io.get_executor()};
    asio::ip::tcp::acceptor acceptor{loop};
    asio::steady_timer backOff{loop};
    asio::ip::tcp protocol = asio::ip::tcp::v4(); // of the listening socket
    std::optional<asio::executor_work_guard<LoopExecutor>> work;
    std::thread loopThread;
    std::string lastAcceptFailure; // logged once until accepting works again
    TLogRateLimiter refusals;

    std::atomic<bool> active{false};
    uint16_t port = 0;
    std::string address;
    TListenOptions options;
    std::chrono::milliseconds stopWaitLimit{5000};

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    uint64_t lastId = 0;
    // What idle connections hold lives in the arena, so memory goes back to
    // the system once they close.
    std::shared_ptr<TConnectionArena> arena = std::make_shared<TConnectionArena>();
    using TTable = std::map<uint64_t, std::shared_ptr<TAsyncConnection>, std::less<uint64_t>,
                            TArenaAllocator<std::pair<const uint64_t, std::shared_ptr<TAsyncConnection>>>>;
    TTable connections{TTable::key_compare(), TTable::allocator_type(arena)};
    // Open connections by peer address; a peer without any has no entry.
    std::map<std::string, std::size_t> perPeer;

    // Ended by the server's destructor once every connection has finished,
    // so no worker outlives what it uses.
    std::unique_ptr<TWorkerPool> pool;
};

// One connection. Socket, timer and read buffer are touched only on the
// loop, or by the worker running its cycle while no read is
// under way; the pool's queue and the posts to the loop order the two.
class TAsyncConnection final : public TConnection, public std::enable_shared_from_this<TAsyncConnection> {
public:
    TAsyncConnection(std::shared_ptr<TTcpServer::Impl> server, asio::ip::tcp::socket socket,
                     LoopExecutor loop, std::string peer, uint16_t peerPort, uint64_t id)
        : server_(std::move(server)), loop_(std::move(loop)), socket_(std::move(socket)), idle_(loop_),
          peer_(std::move(peer)), peerPort_(peerPort), id_(id) {}

    std::string ReadLn(std::size_t maxLength) override {
        if (!outcome_) {
            throw std::logic_error("One request per cycle: ReadLn was called twice.");
        }
        Outcome outcome = std::move(*outcome_);
        outcome_.reset();
        if (!outcome.error.empty()) {
            throw std::runtime_error(outcome.error);
        }
        if (outcome.line.size() > maxLength) {
            throw std::runtime_error("Max line length exceeded.");
        }
        return std::move(outcome.line);
    }

    void Write(std::string_view bytes) override {
        if (!Connected()) {
            throw std::runtime_error(NotConnectedText());
        }
        {
            // An answer mostly fits the socket's buffer at once: sent here,
            // it costs the loop nothing.
            std::lock_guard lock(socketMutex_);
            if (closed_) {
                throw std::runtime_error(NotConnectedText());
            }
            while (!bytes.empty()) {
                const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    const asio::error_code ec(errno, asio::error::get_system_category());
                    connected_ = false;
                    throw std::runtime_error(aborted_ ? NotConnectedText() : ec.message());
                }
            }
        }
        if (bytes.empty()) {
            return;
        }
        // The rest waits for room: the event loop sends it, and this worker
        // waits, so the buffer lives.
        auto sent = std::make_shared<TLoopResult>();
        asio::post(loop_, [this, bytes, sent] {
            if (closed_) {
                sent->Give(asio::error::not_connected);
                return;
            }
            asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                              asio::bind_executor(loop_, [sent](const asio::error_code& ec, std::size_t) {
                                  sent->Give(ec);
                              }));
        });
        const asio::error_code ec = sent->Wait();
        if (ec) {
            connected_ = false;
            throw std::runtime_error(aborted_ ? NotConnectedText() : ec.message());
        }
    }

    // Called within the connection's cycle, when no read is under way.
    void Disconnect() override {
        if (!connected_.exchange(false)) {
            return;
        }
        CloseSocket();
    }

    bool Connected() const override { return connected_.load(); }

    std::string PeerAddress() const override { return peer_ + ":" + std::to_string(peerPort_); }

    // The peer's address alone, as the per-peer count knows it.
    const std::string& Peer() const { return peer_; }

    // Starts reading the first request, on the loop.
    void Launch() {
        asio::post(loop_, [self = shared_from_this()] { self->BeginRequest(); });
    }

    // From any thread, on the server's stop.
    void Abort() {
        aborted_ = true;
        connected_ = false;
        asio::post(loop_, [self = shared_from_this()] { self->Close(); });
    }

private:
    struct Outcome {
        std::string line;
        std::string error;
    };

    std::string NotConnectedText() const { return aborted_ ? ClosedByServerText : "Not connected."; }

    // Waiting for a request starts now: the idle time counts from here.
    void BeginRequest() {
        const auto timeout = server_->options.idleTimeout;
        if (timeout.count() > 0) {
            const uint64_t generation = ++idleGeneration_;
            idle_.expires_after(timeout);
            idle_.async_wait(
                asio::bind_allocator(TArenaAllocator<void>(server_->arena),
                                     asio::bind_executor(loop_, [self = shared_from_this(),
                                                                 generation](const asio::error_code& ec) {
                                         if (!ec && generation == self->idleGeneration_) {
                                             self->OnIdle();
                                         }
                                     })));
        }
        ReadMore();
    }

    void ReadMore() {
        if (closed_) {
            Deliver({{}, NotConnectedText()});
            return;
        }
        if (auto outcome = TakeRequest()) {
            Deliver(std::move(*outcome));
            return;
        }
        // Waits for bytes without a buffer of its own: an idle connection
        // costs no read buffer, the bytes go through the loop's stack.
        socket_.async_wait(asio::socket_base::wait_read,
                           asio::bind_allocator(TArenaAllocator<void>(server_->arena),
                                                asio::bind_executor(loop_, [self = shared_from_this()](
                                                                               const asio::error_code& ec) {
                                                    self->OnReadable(ec);
                                                })));
    }

    void OnReadable(asio::error_code ec) {
        if (timedOut_) {
            Finish();
            return;
        }
        if (!ec && !closed_) {
            std::array<char, ReadChunkSize> chunk;
            const ssize_t n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0) {
                framer_.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
                ReadMore();
                return;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                ReadMore();
                return;
            }
            if (n < 0) {
                ec.assign(errno, asio::error::get_system_category());
            }
        }
        connected_ = false;
        if (aborted_ || closed_) {
            Deliver({{}, NotConnectedText()});
        } else if (!ec) {
            Deliver({{}, "Connection Closed Gracefully."});
        } else {
            Deliver({{}, ec.message()});
        }
    }

    // A whole request from the input, or the too-long error; none while more
    // bytes are needed.
    std::optional<Outcome> TakeRequest() {
        try {
            if (std::optional<std::string> line = framer_.Next(MaxLineLength)) {
                return Outcome{std::move(*line), {}};
            }
        } catch (const std::exception& e) {
            return Outcome{{}, e.what()};
        }
        return std::nullopt;
    }

    // A request (or the error in its place) is complete: its cycle runs on a
    // worker.
    void Deliver(Outcome outcome) {
        ++idleGeneration_;
        idle_.cancel();
        outcome_ = std::move(outcome);
        server_->pool->Post([self = shared_from_this()] { self->RunCycle(); });
    }

    void RunCycle() {
        try {
            server_->execute(*this);
        } catch (const std::exception& e) {
            server_->Log(e.what());
            Disconnect();
        } catch (...) {
            server_->Log("Unknown error in a connection.");
            Disconnect();
        }
        outcome_.reset();
        if (Connected()) {
            asio::post(loop_, [self = shared_from_this()] { self->BeginRequest(); });
        } else {
            // No read is under way and the idle timer is off: the worker ends
            // the connection itself, sparing the loop a wake-up.
            CloseSocket();
            server_->Finished(id_);
        }
    }

    void OnIdle() {
        timedOut_ = true;
        connected_ = false;
        server_->Log("Connection from " + peer_ + " closed: no request within " +
                     std::to_string(server_->options.idleTimeout.count()) + " s.");
        Close(); // the pending read ends and finishes the connection
    }

    // On the loop: the socket, the idle timer and the unread input.
    void Close() {
        ++idleGeneration_;
        idle_.cancel();
        framer_.Clear();
        CloseSocket();
    }

    // From the loop or the worker in its cycle; the lock keeps a send of
    // the worker from meeting a close of the stop.
    void CloseSocket() {
        std::lock_guard lock(socketMutex_);
        if (closed_.exchange(true)) {
            return;
        }
        // Out of the event loop first, so the shutdown below does not wake
        // the loop for a connection that is gone.
        asio::error_code ignored;
        const int fd = socket_.release(ignored);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    void Finish() {
        Close();
        server_->Finished(id_);
    }

    std::shared_ptr<TTcpServer::Impl> server_;
    LoopExecutor loop_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer idle_;
    const std::string peer_;
    const uint16_t peerPort_;
    const uint64_t id_;
    TNulFramer framer_;
    std::mutex socketMutex_;
    std::atomic<bool> closed_{false};
    bool timedOut_ = false;
    uint64_t idleGeneration_ = 0;
    std::optional<Outcome> outcome_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> aborted_{false};
};

void TTcpServer::Impl::Accept() {
    // Asio accepts without close-on-exec, and a program started meanwhile
    // would keep the connection open: wait until a connection is there and
    // take it with accept4.
    acceptor.async_wait(asio::socket_base::wait_read,
                        asio::bind_executor(loop, [self = shared_from_this()](const asio::error_code& ec) {
                            self->OnReadable(ec);
                        }));
}

void TTcpServer::Impl::OnReadable(asio::error_code ec) {
    asio::ip::tcp::socket socket(io);
    if (!ec) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == ECONNABORTED || error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
                Accept();
            } else {
                // Out of descriptors or memory. Told by strerror, not by the
                // error category: with no descriptor left, nothing here may
                // need one (a sanitizer's checks of virtual calls do).
                BackOff(std::strerror(error));
            }
            return;
        }
        if (socket.assign(protocol, fd, ec); ec) {
            ::close(fd);
        }
    }
    OnAccept(ec, std::move(socket));
}

void TTcpServer::Impl::BackOff(const std::string& failure) {
    if (failure != lastAcceptFailure) {
        lastAcceptFailure = failure;
        Log("Accepting a connection failed: " + failure);
    }
    // Wait a little for descriptors or memory to be freed.
    backOff.expires_after(AcceptBackOff);
    backOff.async_wait(asio::bind_executor(loop, [self = shared_from_this()](const asio::error_code& e) {
        if (!e && self->acceptor.is_open()) {
            self->Accept();
        }
    }));
}

void TTcpServer::Impl::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        return; // stopped
    }
    if (ec) {
        if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
            ec == asio::error::try_again || ec == asio::error::would_block) {
            Accept();
            return;
        }
        BackOff(ec.message());
        return;
    }
    lastAcceptFailure.clear();
    Accept();

    asio::error_code peerError;
    const auto remote = socket.remote_endpoint(peerError);
    if (peerError) {
        return; // gone before we looked; closed with the socket
    }
    const std::string peer = PeerText(remote.address());
    if (!options.allowedPeers.Allows(PeerBytes(remote.address()))) {
        Refuse(socket, peer, "not an allowed peer");
        return;
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    std::shared_ptr<TAsyncConnection> connection;
    std::string refusal; // logged outside the lock
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            return; // accepted just before the stop; closed unserved
        }
        const auto fromPeer = perPeer.find(peer);
        if (options.maxConnectionsPerPeer > 0 && fromPeer != perPeer.end() &&
            fromPeer->second >= options.maxConnectionsPerPeer) {
            refusal = "the limit of " + std::to_string(options.maxConnectionsPerPeer) +
                      " connections from one address is reached";
        } else if (options.maxConnections > 0 && connections.size() >= options.maxConnections) {
            refusal = "the limit of " + std::to_string(options.maxConnections) + " connections is reached";
        } else {
            const uint64_t id = ++lastId;
            connection = std::allocate_shared<TAsyncConnection>(TArenaAllocator<TAsyncConnection>(arena),
                                                                shared_from_this(), std::move(socket), loop,
                                                                peer, remote.port(), id);
            connections.emplace(id, connection);
            ++perPeer[peer];
        }
    }
    if (!connection) {
        Refuse(socket, peer, refusal);
        return;
    }
    connection->Launch();
}

void TTcpServer::Impl::Refuse(asio::ip::tcp::socket& socket, const std::string& peer,
                              const std::string& why) {
    if (refusals.Allow(peer, TLogRateLimiter::Clock::now())) {
        Log("Connection from " + peer + " refused: " + why + ".");
    }
    asio::error_code ignored;
    socket.close(ignored);
}

void TTcpServer::Impl::Finished(uint64_t id) {
    std::lock_guard lock(mutex);
    if (const auto found = connections.find(id); found != connections.end()) {
        if (const auto fromPeer = perPeer.find(found->second->Peer());
            fromPeer != perPeer.end() && --fromPeer->second == 0) {
            perPeer.erase(fromPeer);
        }
        connections.erase(found);
    }
    changed.notify_all();
}

TTcpServer::TTcpServer(ExecuteRoutine execute, LogRoutine log)
    : impl_(std::make_shared<Impl>(std::move(execute), std::move(log))) {
    Impl& d = *impl_;
    d.work.emplace(d.loop);
    d.loopThread = std::thread([&d] { d.io.run(); });
}

TTcpServer::~TTcpServer() {
    Impl& d = *impl_;
    if (d.active) {
        try {
            Deactivate();
        } catch (const std::exception& e) {
            d.Log(e.what());
        }
    }
    {
        std::unique_lock lock(d.mutex);
        if (!d.connections.empty()) {
            const std::size_t left = d.connections.size();
            lock.unlock();
            d.Log("Waiting for " + std::to_string(left) + " connection thread(s) that outlived the stop.");
            lock.lock();
        }
        d.changed.wait(lock, [&d] { return d.connections.empty(); });
    }
    d.pool.reset();
    d.work.reset();
    d.loopThread.join();
    // Handlers the loop never ran hold the server; they go with the loop.
    d.io.restart();
    d.io.poll();
}

void TTcpServer::Activate(uint16_t port, const TListenOptions& options) {
    Impl& d = *impl_;
    if (d.active) {
        return;
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::address_v4::any();
    if (!options.address.empty()) {
        address = asio::ip::make_address(options.address, ec);
        if (ec) {
            throw std::runtime_error("Could not bind port " + std::to_string(port) + ": '" + options.address +
                                     "' is not an IP address.");
        }
    }
    const asio::ip::tcp::endpoint endpoint(address, port);
    auto opened = std::make_shared<TLoopResult>();
    // The acceptor belongs to the loop; set it up there.
    asio::post(d.loop, [&d, endpoint, address, opened] {
        asio::error_code e;
        // Close-on-exec from the start (Asio opens without it): a program
        // started meanwhile must not keep the port.
        const int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            e.assign(errno, asio::error::get_system_category());
        } else if (d.acceptor.assign(endpoint.protocol(), fd, e); e) {
            ::close(fd);
        } else {
            d.protocol = endpoint.protocol();
        }
        if (!e) {
            // Lets a restart bind at once while old connections linger in
            // TIME_WAIT; a second listener on the port still fails.
            d.acceptor.set_option(asio::socket_base::reuse_address(true), e);
        }
        if (!e && address.is_v6() && address.is_unspecified()) {
            // "::" takes IPv4 peers too, as mapped addresses.
            d.acceptor.set_option(asio::ip::v6_only(false), e);
        }
        if (!e) {
            d.acceptor.bind(endpoint, e);
        }
        if (!e) {
            // A burst of front-desk and PMS connections must not overflow
            // the queue: each overflow costs the client a retry a second later.
            d.acceptor.listen(asio::socket_base::max_listen_connections, e);
        }
        if (e) {
            asio::error_code ignored;
            d.acceptor.close(ignored);
        } else {
            d.port = d.acceptor.local_endpoint(e).port();
        }
        opened->Give(e);
    });
    ec = opened->Wait();
    if (ec) {
        throw std::runtime_error("Could not bind port " + std::to_string(port) + ": " + ec.message());
    }
    d.options = options;
    d.address = address.to_string();
    {
        std::lock_guard lock(d.mutex);
        d.stopping = false;
    }
    d.lastAcceptFailure.clear();
    d.active = true;
    asio::post(d.loop, [impl = impl_] { impl->Accept(); });
}

void TTcpServer::Deactivate() {
    Impl& d = *impl_;
    if (!d.active) {
        return;
    }
    d.active = false;
    std::vector<std::shared_ptr<TAsyncConnection>> open;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        for (auto& [id, connection] : d.connections) {
            open.push_back(connection);
        }
    }
    auto closed = std::make_shared<TLoopResult>();
    asio::post(d.loop, [&d, closed] {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        d.backOff.cancel();
        closed->Give();
    });
    closed->Wait();
    for (auto& connection : open) {
        connection->Abort();
    }
    open.clear();

    std::unique_lock lock(d.mutex);
    const auto limit = d.stopWaitLimit;
    auto waited = std::chrono::milliseconds(0);
    while (!d.connections.empty() && waited < limit) {
        const auto step = std::min(StopWaitStep, limit - waited);
        d.changed.wait_for(lock, step, [&d] { return d.connections.empty(); });
        waited += step;
    }
    if (!d.connections.empty()) {
        const std::size_t left = d.connections.size();
        throw std::runtime_error("The server stopped, but " + std::to_string(left) +
                                 " connection thread(s) did not end within " + std::to_string(limit.count()) +
                                 " ms.");
    }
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
    return impl_->connections.size();
}

void TTcpServer::SetStopWaitLimit(std::chrono::milliseconds limit) {
    impl_->stopWaitLimit = limit;
}

} // namespace platform
