#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform::ui {

// Turns SIGINT and SIGTERM into a call on the main thread's event loop, so
// the program can end in its own orderly way. The handlers only write a byte
// into a pipe; Watch reads it from the event loop. One object per process;
// the previous handlers come back when it goes.
class TTerminationSignals {
public:
    // Installs the handlers at once (before the application object exists);
    // a signal that comes before Watch is kept until then. Throws
    // std::runtime_error when the pipe or a handler cannot be set up.
    TTerminationSignals();
    ~TTerminationSignals();

    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // Calls onSignal from the event loop for each signal received. Needs the
    // application object; call it once.
    void Watch(std::function<void()> onSignal);

    // Stops calling; call it before the application object goes. Signals
    // that come later are only noted.
    void Unwatch();

private:
    void ReadPipe();

    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onSignal_;
};

} // namespace platform::ui
