#pragma once

namespace platform::ui {
class TTerminationSignals;
}
class TStrevanCore;

// Steps 5 to 9 without a window, once the shared start-up steps ran: a core
// application object, the driver, the listener, then the event loop until
// SIGTERM or SIGINT, then the listener and the driver released in reverse.
// A service manager hears of it through the notification socket (ready once
// listening, watchdog pings from the event loop while asked for, stopping).
// A listener that cannot start ends the run with exit code 1: there is no
// window to show it in, and the manager restarts the service. Returns the
// exit code.
int RunService(int argc, char** argv, platform::ui::TTerminationSignals& termination,
               const TStrevanCore& core);
