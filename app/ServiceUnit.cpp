#include "app/ServiceUnit.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <systemd/sd-daemon.h>

#include <QCoreApplication>
#include <QTimer>

#include "app/StrevanCoreUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/ui/TerminationSignals.h"
#include "request/InterfaceStateUnit.h"
#include "server/FiasServerUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"

namespace {

// What the window would show goes to standard error, the journal.
void Tell(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Pings the watchdog from the event loop at half the interval the unit asks
// for; a stuck loop misses them and the manager restarts the service.
void StartWatchdog(QTimer& timer) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    QObject::connect(&timer, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    timer.start(static_cast<int>(usec / 2000 > 0 ? usec / 2000 : 1));
    sd_notify(0, "WATCHDOG=1");
}

} // namespace

int RunService(int argc, char** argv, platform::ui::TTerminationSignals& termination,
               const TStrevanCore& core) {
    QCoreApplication application(argc, argv);
    termination.Watch([] {
        sd_notify(0, "STOPPING=1");
        QCoreApplication::exit(0);
    });

    int exitCode = 0;
    try {
        TDoorlockSession doorlock(core);
        TKindsSession kinds;
        const int kind = InterfaceKind;
        TInterfaceServer server(kind,
                                THandlerServices{.Memo = nullptr,
                                                 .Doorlock = &doorlock.Service(),
                                                 .Hand = &kinds.Hand(),
                                                 .Member = &kinds.Member(),
                                                 .Police = &kinds.Police()},
                                &core.Settings(), TLogSink(core.Log()));
        const int port = PortForKind(&core.Settings(), kind);
        std::unique_ptr<TFiasServer> fias;
        try {
            server.Start(port);
            fias = StartFiasServer(FiasEncoders(doorlock), core.Settings(), TLogSink(core.Log()));
        } catch (const std::exception& error) {
            // Logged (and so on standard error) like the window's report.
            core.Log().Write(error.what());
            Tell("strevan: the listener cannot start, the service ends: " + std::string(error.what()));
            termination.Unwatch();
            return 1;
        }
        Tell("strevan: listening on port " + std::to_string(server.Port()));
        if (fias)
            Tell("strevan: FIAS key records on port " + std::to_string(fias->Port()));
        sd_notifyf(0, "READY=1\nSTATUS=Listening on port %u", static_cast<unsigned>(server.Port()));
        QTimer watchdog;
        StartWatchdog(watchdog);

        QCoreApplication::exec();

        watchdog.stop();
        if (fias)
            fias->Stop();
        server.Stop();
        Tell("strevan: the listener stopped");
    } catch (const std::exception& error) {
        // The last-chance report; the driver is already released.
        Tell(std::string("strevan: ") + error.what());
        core.Log().Write(error.what());
        exitCode = 1;
    }
    termination.Unwatch();
    return exitCode;
}
