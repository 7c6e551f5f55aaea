#include "platform/db/SocketDeadline.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace platform {

TSocketDeadline::TSocketDeadline(int socket) : socket_(::fcntl(socket, F_DUPFD_CLOEXEC, 0)) {
    if (socket_ < 0) {
        throw std::system_error(errno, std::generic_category(), "duplicating the database socket");
    }
    watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

TSocketDeadline::~TSocketDeadline() {
    watcher_.request_stop();
    watcher_.join();
    ::close(socket_);
}

void TSocketDeadline::Arm(std::chrono::milliseconds after) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = std::chrono::steady_clock::now() + after;
    }
    changed_.notify_one();
}

void TSocketDeadline::Disarm() {
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    changed_.notify_one();
}

bool TSocketDeadline::Passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
}

void TSocketDeadline::Watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!deadline_) {
            changed_.wait(lock, stop, [this] { return deadline_.has_value(); });
            continue;
        }
        const auto at = *deadline_;
        if (changed_.wait_until(lock, stop, at, [this, at] { return deadline_ != at; }) ||
            stop.stop_requested()) {
            continue; // disarmed or armed anew
        }
        ::shutdown(socket_, SHUT_RDWR);
        passed_ = true;
        deadline_.reset();
    }
}

} // namespace platform
