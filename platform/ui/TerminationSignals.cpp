#include "platform/ui/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace platform::ui {

namespace {

// The write end of the pipe, for the signal handler; -1 while none.
std::atomic<int> signalWriteFd{-1};

extern "C" void OnTerminationSignal(int) {
    const int savedErrno = errno;
    const int fd = signalWriteFd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending wake-up.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals() {
    if (signalWriteFd.load() >= 0)
        throw std::runtime_error("termination signals are already watched");
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    signalWriteFd.store(fds_[1]);

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &oldInt_) != 0 || ::sigaction(SIGTERM, &action, &oldTerm_) != 0) {
        const std::string message = std::string("sigaction: ") + std::strerror(errno);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        signalWriteFd.store(-1);
        ::close(fds_[0]);
        ::close(fds_[1]);
        throw std::runtime_error(message);
    }
}

TTerminationSignals::~TTerminationSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    notifier_.reset();
    signalWriteFd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TTerminationSignals::Watch(std::function<void()> onSignal) {
    onSignal_ = std::move(onSignal);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadPipe(); });
}

void TTerminationSignals::Unwatch() {
    notifier_.reset();
    onSignal_ = nullptr;
}

void TTerminationSignals::ReadPipe() {
    char buffer[64];
    bool any = false;
    while (::read(fds_[0], buffer, sizeof buffer) > 0)
        any = true;
    if (any && onSignal_)
        onSignal_();
}

} // namespace platform::ui
