#include "platform/net/TcpServer.h"

#include <asio.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Handlers wait for the encoder most of their time, so a few dozen threads
// keep it busy; requests beyond them wait their turn in the pool's queue.
constexpr std::size_t MaxWorkers = 64;
constexpr int LoopThreads = 2;
constexpr std::size_t ReadChunkSize = 4096;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);

const char* const ClosedByServerText = "Connection closed by the server.";

using Strand = asio::strand<asio::io_context::executor_type>;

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
    void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void Refuse(asio::ip::tcp::socket& socket, const std::string& peer, const std::string& why);
    void Finished(uint64_t id);

    ExecuteRoutine execute;
    LogRoutine log;

    asio::io_context io;
    Strand acceptStrand{asio::make_strand(io)};
    asio::ip::tcp::acceptor acceptor{acceptStrand};
    asio::steady_timer backOff{acceptStrand};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> loops;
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
    std::map<uint64_t, std::shared_ptr<TAsyncConnection>> connections;

    // Ended by the server's destructor once every connection has finished,
    // so no worker outlives what it uses.
    std::unique_ptr<TWorkerPool> pool;
};

// One connection. Socket, timer and read buffer are touched only on the
// connection's strand, or by the worker running its cycle while no read is
// under way; the pool's queue and the strand's posts order the two.
class TAsyncConnection final : public TConnection, public std::enable_shared_from_this<TAsyncConnection> {
public:
    TAsyncConnection(std::shared_ptr<TTcpServer::Impl> server, asio::ip::tcp::socket socket, Strand strand,
                     std::string peer, uint16_t peerPort, uint64_t id)
        : server_(std::move(server)), strand_(std::move(strand)), socket_(std::move(socket)), idle_(strand_),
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
        // The event loop sends it; this worker waits, so the buffer lives.
        // The promise is shared: the loop may still be inside set_value when
        // the wait returns.
        auto sent = std::make_shared<std::promise<asio::error_code>>();
        auto result = sent->get_future();
        asio::post(strand_, [this, bytes, sent] {
            if (closed_) {
                sent->set_value(asio::error::not_connected);
                return;
            }
            asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                              asio::bind_executor(strand_, [sent](const asio::error_code& ec, std::size_t) {
                                  sent->set_value(ec);
                              }));
        });
        const asio::error_code ec = result.get();
        if (ec) {
            connected_ = false;
            throw std::runtime_error(aborted_ ? NotConnectedText() : ec.message());
        }
    }

    void Disconnect() override {
        if (!connected_.exchange(false)) {
            return;
        }
        asio::post(strand_, [self = shared_from_this()] { self->Close(); });
    }

    bool Connected() const override { return connected_.load(); }

    std::string PeerAddress() const override { return peer_ + ":" + std::to_string(peerPort_); }

    // Starts reading the first request, on the connection's strand.
    void Launch() {
        asio::post(strand_, [self = shared_from_this()] { self->BeginRequest(); });
    }

    // From any thread, on the server's stop.
    void Abort() {
        aborted_ = true;
        connected_ = false;
        asio::post(strand_, [self = shared_from_this()] { self->Close(); });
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
            idle_.async_wait(asio::bind_executor(
                strand_, [self = shared_from_this(), generation](const asio::error_code& ec) {
                    if (!ec && generation == self->idleGeneration_) {
                        self->OnIdle();
                    }
                }));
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
        socket_.async_read_some(asio::buffer(chunk_),
                                asio::bind_executor(strand_, [self = shared_from_this()](
                                                                 const asio::error_code& ec, std::size_t n) {
                                    self->OnRead(ec, n);
                                }));
    }

    void OnRead(const asio::error_code& ec, std::size_t n) {
        if (timedOut_) {
            Finish();
            return;
        }
        if (n > 0) {
            framer_.Feed(std::string_view(chunk_.data(), n));
            ReadMore();
            return;
        }
        connected_ = false;
        if (aborted_) {
            Deliver({{}, ClosedByServerText});
        } else if (ec == asio::error::eof || !ec) {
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
            asio::post(strand_, [self = shared_from_this()] { self->BeginRequest(); });
        } else {
            asio::post(strand_, [self = shared_from_this()] {
                self->Close();
                self->Finish();
            });
        }
    }

    void OnIdle() {
        timedOut_ = true;
        connected_ = false;
        server_->Log("Connection from " + peer_ + " closed: no request within " +
                     std::to_string(server_->options.idleTimeout.count()) + " s.");
        Close(); // the pending read ends and finishes the connection
    }

    void Close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        ++idleGeneration_;
        asio::error_code ignored;
        idle_.cancel();
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        framer_.Clear();
    }

    void Finish() {
        Close();
        server_->Finished(id_);
    }

    std::shared_ptr<TTcpServer::Impl> server_;
    Strand strand_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer idle_;
    const std::string peer_;
    const uint16_t peerPort_;
    const uint64_t id_;
    std::array<char, ReadChunkSize> chunk_;
    TNulFramer framer_;
    bool closed_ = false;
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
    acceptor.async_wait(
        asio::socket_base::wait_read,
        asio::bind_executor(
            acceptStrand, [self = shared_from_this()](const asio::error_code& ec) { self->OnReadable(ec); }));
}

void TTcpServer::Impl::OnReadable(asio::error_code ec) {
    asio::ip::tcp::socket socket(io);
    if (!ec) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            ec.assign(errno, asio::error::get_system_category());
        } else if (socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec); ec) {
            ::close(fd);
        }
    }
    OnAccept(ec, std::move(socket));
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
        // Out of descriptors or memory: wait a little for some to be freed.
        if (ec.message() != lastAcceptFailure) {
            lastAcceptFailure = ec.message();
            Log("Accepting a connection failed: " + lastAcceptFailure);
        }
        backOff.expires_after(AcceptBackOff);
        backOff.async_wait(
            asio::bind_executor(acceptStrand, [self = shared_from_this()](const asio::error_code& e) {
                if (!e && self->acceptor.is_open()) {
                    self->Accept();
                }
            }));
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
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            return; // accepted just before the stop; closed unserved
        }
        if (options.maxConnections > 0 && connections.size() >= options.maxConnections) {
            // Logged outside the lock below.
        } else {
            const uint64_t id = ++lastId;
            connection = std::make_shared<TAsyncConnection>(shared_from_this(), std::move(socket),
                                                            asio::make_strand(io), peer, remote.port(), id);
            connections.emplace(id, connection);
        }
    }
    if (!connection) {
        Refuse(socket, peer,
               "the limit of " + std::to_string(options.maxConnections) + " connections is reached");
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
    connections.erase(id);
    changed.notify_all();
}

TTcpServer::TTcpServer(ExecuteRoutine execute, LogRoutine log)
    : impl_(std::make_shared<Impl>(std::move(execute), std::move(log))) {
    Impl& d = *impl_;
    d.work.emplace(d.io.get_executor());
    for (int i = 0; i < LoopThreads; ++i) {
        d.loops.emplace_back([&d] { d.io.run(); });
    }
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
    for (auto& loop : d.loops) {
        loop.join();
    }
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
    auto opened = std::make_shared<std::promise<asio::error_code>>();
    auto result = opened->get_future();
    // The acceptor belongs to its strand; set it up there.
    asio::post(d.acceptStrand, [&d, endpoint, address, opened] {
        asio::error_code e;
        // Close-on-exec from the start (Asio opens without it): a program
        // started meanwhile must not keep the port.
        const int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            e.assign(errno, asio::error::get_system_category());
        } else if (d.acceptor.assign(endpoint.protocol(), fd, e); e) {
            ::close(fd);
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
        opened->set_value(e);
    });
    ec = result.get();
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
    asio::post(d.acceptStrand, [impl = impl_] { impl->Accept(); });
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
    auto closed = std::make_shared<std::promise<void>>();
    auto result = closed->get_future();
    asio::post(d.acceptStrand, [&d, closed] {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        d.backOff.cancel();
        closed->set_value();
    });
    result.get();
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
