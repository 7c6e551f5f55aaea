#include "platform/net/TcpServer.h"

#include <asio.hpp>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Connection threads run the request handlers (XML parsing, SQLite, the
// encoder binding); 256 KiB is several times their deepest use, and idle
// kept-open connections then cost a few touched pages each.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t ConnectionStackSize = 2 * 1024 * 1024;
#else
constexpr std::size_t ConnectionStackSize = 256 * 1024;
#endif

constexpr std::size_t ReadChunkSize = 4096;
constexpr auto StopWaitStep = std::chrono::milliseconds(250);
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);

class TSocketConnection final : public TConnection {
public:
    explicit TSocketConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
        asio::error_code error;
        const asio::ip::tcp::endpoint peer = socket_.remote_endpoint(error);
        if (!error)
            peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
    }
    ~TSocketConnection() override { Disconnect(); }

    std::string ReadLn(std::size_t maxLength) override {
        for (;;) {
            if (std::optional<std::string> line = framer_.Next(maxLength)) {
                return std::move(*line);
            }
            Fill();
        }
    }

    void Write(std::string_view bytes) override {
        if (!Connected()) {
            throw std::runtime_error(NotConnectedText());
        }
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) {
            MarkBroken();
            throw std::runtime_error(ec.message());
        }
    }

    void Disconnect() override {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            asio::error_code ignored;
            socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
            closed_ = true;
        }
        connected_ = false;
        framer_.Clear();
    }

    bool Connected() const override { return connected_.load(); }

    std::string PeerAddress() const override { return peer_; }

    // Called by the server's stop from another thread: wakes a blocked read
    // without closing the descriptor, which only the owning thread does.
    void Abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        connected_ = false;
        if (!closed_) {
            ::shutdown(socket_.native_handle(), SHUT_RDWR);
        }
    }

private:
    void Fill() {
        if (!Connected()) {
            throw std::runtime_error(NotConnectedText());
        }
        std::array<char, ReadChunkSize> chunk;
        asio::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
        if (n > 0) {
            framer_.Feed(std::string_view(chunk.data(), n));
            return;
        }
        MarkBroken();
        if (aborted_) {
            throw std::runtime_error(NotConnectedText());
        }
        if (ec == asio::error::eof || !ec) {
            throw std::runtime_error("Connection Closed Gracefully.");
        }
        throw std::runtime_error(ec.message());
    }

    void MarkBroken() {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }

    std::string NotConnectedText() const {
        return aborted_ ? "Connection closed by the server." : "Not connected.";
    }

    asio::ip::tcp::socket socket_;
    std::string peer_;
    TNulFramer framer_;
    std::mutex mutex_;
    bool closed_ = false;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> connected_{true};
};

} // namespace

struct TTcpServer::Impl {
    struct Worker {
        std::shared_ptr<TSocketConnection> connection;
        pthread_t thread{};
    };

    struct ThreadStart {
        Impl* impl;
        uint64_t id;
        std::shared_ptr<TSocketConnection> connection;
    };

    Impl(ExecuteRoutine e, LogRoutine l) : execute(std::move(e)), log(std::move(l)) {}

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

    static void* ThreadMain(void* arg) {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
        Impl* self = start->impl;
        self->Serve(*start->connection);
        start->connection.reset();
        self->Finished(start->id);
        return nullptr;
    }

    void Serve(TSocketConnection& connection) {
        while (connection.Connected()) {
            try {
                execute(connection);
            } catch (const std::exception& e) {
                Log(e.what());
                connection.Disconnect();
            } catch (...) {
                Log("Unknown error in a connection.");
                connection.Disconnect();
            }
        }
        connection.Disconnect();
    }

    void Finished(uint64_t id) {
        std::lock_guard lock(mutex);
        finished.push_back(id);
        --running;
        changed.notify_all();
    }

    // Starts threads for accepted connections and joins the ones that
    // ended, so the accepting thread only accepts and the listen queue
    // drains quickly.
    void HousekeeperLoop() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return quit || !pending.empty() || !finished.empty(); });
            if (quit && pending.empty() && finished.empty()) {
                return;
            }
            std::vector<std::shared_ptr<TSocketConnection>> toStart;
            toStart.swap(pending);
            std::vector<Worker> done;
            for (const uint64_t id : finished) {
                auto node = workers.extract(id);
                if (!node.empty()) {
                    done.push_back(std::move(node.mapped()));
                }
            }
            finished.clear();
            joining += done.size();
            lock.unlock();
            for (auto& connection : toStart) {
                StartWorker(std::move(connection));
            }
            for (auto& worker : done) {
                pthread_join(worker.thread, nullptr);
            }
            const std::size_t joined = done.size();
            done.clear();
            lock.lock();
            joining -= joined;
            changed.notify_all();
        }
    }

    void AcceptLoop() {
        std::string lastFailure; // logged once until accepting works again
        for (;;) {
            asio::ip::tcp::socket socket(io);
            asio::error_code ec;
            // Asio accepts without close-on-exec; a process started meanwhile
            // would keep the connection open.
            const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                ec.assign(errno, asio::error::get_system_category());
            } else if (socket.assign(asio::ip::tcp::v4(), fd, ec); ec) {
                ::close(fd);
            }
            if (stopping) {
                return;
            }
            if (ec) {
                if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
                    ec == asio::error::try_again) {
                    continue;
                }
                // Out of descriptors or memory: wait a little for some to be freed.
                if (ec.message() != lastFailure) {
                    lastFailure = ec.message();
                    Log("Accepting a connection failed: " + lastFailure);
                }
                BackOff();
                continue;
            }
            lastFailure.clear();
            asio::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto connection = std::make_shared<TSocketConnection>(std::move(socket));
            std::lock_guard lock(mutex);
            pending.push_back(std::move(connection));
            changed.notify_all();
        }
    }

    void BackOff() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, AcceptBackOff, [this] { return stopping.load(); });
    }

    void StartWorker(std::shared_ptr<TSocketConnection> connection) {
        std::unique_lock lock(mutex);
        if (stopping) {
            return; // accepted just before the stop; closed unserved
        }
        const uint64_t id = ++lastId;
        auto start = std::make_unique<ThreadStart>(ThreadStart{this, id, connection});
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, ConnectionStackSize);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, &ThreadMain, start.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            lock.unlock();
            Log(std::string("Starting a connection thread failed: ") + std::strerror(rc));
            connection->Disconnect();
            return;
        }
        start.release();
        workers.emplace(id, Worker{std::move(connection), thread});
        ++running;
    }

    // Waits until every connection thread has been joined.
    void WaitAllJoined() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return workers.empty() && pending.empty() && joining == 0; });
    }

    ExecuteRoutine execute;
    LogRoutine log;

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread acceptThread;
    std::atomic<bool> stopping{false};
    bool active = false;
    uint16_t port = 0;
    std::chrono::milliseconds stopWaitLimit{5000};

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, Worker> workers;                      // every thread not yet joined
    std::vector<uint64_t> finished;                          // threads that ended, to be joined
    std::vector<std::shared_ptr<TSocketConnection>> pending; // accepted, no thread yet
    std::size_t running = 0;
    std::size_t joining = 0; // taken from workers, join in progress
    uint64_t lastId = 0;
    bool quit = false;
    std::thread housekeeper;
};

TTcpServer::TTcpServer(ExecuteRoutine execute, LogRoutine log)
    : impl_(std::make_unique<Impl>(std::move(execute), std::move(log))) {
    impl_->housekeeper = std::thread([impl = impl_.get()] { impl->HousekeeperLoop(); });
}

TTcpServer::~TTcpServer() {
    if (impl_->active) {
        try {
            Deactivate();
        } catch (const std::exception& e) {
            impl_->Log(e.what());
        }
    }
    std::size_t left;
    {
        std::lock_guard lock(impl_->mutex);
        left = impl_->running;
    }
    if (left > 0) {
        impl_->Log("Waiting for " + std::to_string(left) + " connection thread(s) that outlived the stop.");
    }
    impl_->WaitAllJoined();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
        impl_->changed.notify_all();
    }
    impl_->housekeeper.join();
}

void TTcpServer::Activate(uint16_t port, int backlog) {
    Impl& d = *impl_;
    if (d.active) {
        return;
    }
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    // Close-on-exec from the start (Asio opens without it): a process started
    // meanwhile must not keep the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ec.assign(errno, asio::error::get_system_category());
    } else if (d.acceptor.assign(endpoint.protocol(), fd, ec); ec) {
        ::close(fd);
    }
    if (!ec) {
        // Lets a restart bind at once while old connections linger in
        // TIME_WAIT; a second listener on the port still fails.
        d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        d.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        d.acceptor.listen(backlog, ec);
    }
    if (ec) {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        throw std::runtime_error("Could not bind port " + std::to_string(port) + ": " + ec.message());
    }
    d.port = d.acceptor.local_endpoint(ec).port();
    d.stopping = false;
    d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
    d.active = true;
}

void TTcpServer::Deactivate() {
    Impl& d = *impl_;
    if (!d.active) {
        return;
    }
    d.active = false;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        d.changed.notify_all();
    }
    // Wakes the blocked accept; the listening socket is closed after the
    // accepting thread has left it.
    ::shutdown(d.acceptor.native_handle(), SHUT_RDWR);
    d.acceptThread.join();
    asio::error_code ignored;
    d.acceptor.close(ignored);

    std::unique_lock lock(d.mutex);
    d.pending.clear();
    for (auto& [id, worker] : d.workers) {
        worker.connection->Abort();
    }
    const auto limit = d.stopWaitLimit;
    auto waited = std::chrono::milliseconds(0);
    while (d.running > 0 && waited < limit) {
        const auto step = std::min(StopWaitStep, limit - waited);
        d.changed.wait_for(lock, step, [&d] { return d.running == 0; });
        waited += step;
    }
    if (d.running > 0) {
        const std::size_t left = d.running;
        throw std::runtime_error("The server stopped, but " + std::to_string(left) +
                                 " connection thread(s) did not end within " + std::to_string(limit.count()) +
                                 " ms.");
    }
    d.changed.wait(lock, [&d] { return d.workers.empty() && d.joining == 0; });
}

bool TTcpServer::Active() const {
    return impl_->active;
}

uint16_t TTcpServer::Port() const {
    return impl_->port;
}

std::size_t TTcpServer::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

void TTcpServer::SetStopWaitLimit(std::chrono::milliseconds limit) {
    impl_->stopWaitLimit = limit;
}

} // namespace platform
