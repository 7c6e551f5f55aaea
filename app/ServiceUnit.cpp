#include "app/ServiceUnit.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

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
constexpr int EncoderStatusIntervalMs = 1000;

void StartWatchdog(QTimer& timer) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    QObject::connect(&timer, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    timer.start(static_cast<int>(usec / 2000 > 0 ? usec / 2000 : 1));
    sd_notify(0, "WATCHDOG=1");
}

const char* ConditionWord(TEncoderCondition condition) {
    switch (condition) {
    case TEncoderCondition::Closed:
        return "closed";
    case TEncoderCondition::Failed:
        return "failed";
    case TEncoderCondition::Opened:
        return "opened";
    case TEncoderCondition::Busy:
        return "busy";
    case TEncoderCondition::Gone:
        return "gone";
    }
    return "";
}

// The manager's status line: the ports listened on and each encoder's state.
std::string StatusLine(const std::vector<std::unique_ptr<TInterfaceServer>>& servers,
                       TDoorlockSessions& sessions) {
    std::string ports;
    for (const auto& server : servers)
        ports += (ports.empty() ? "" : ", ") + std::to_string(server->Port());
    std::string encoders;
    for (std::size_t i = 0; i < sessions.Count(); ++i) {
        const TDoorlockService& service = sessions[i].Service();
        encoders +=
            (encoders.empty() ? "" : ", ") + service.Name() + " " + ConditionWord(service.Condition());
    }
    return std::string(servers.size() == 1 ? "Listening on port " : "Listening on ports ") + ports +
           (sessions.Count() == 1 ? "; encoder " : "; encoders ") + encoders;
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
        TDoorlockSessions doorlocks(core);
        TKindsSession kinds;
        const int kind = InterfaceKind;
        // One listener per encoder, each handed its own encoder's service
        // and writing to its encoder's log; the FIAS key records' beside
        // them, over every encoder.
        std::vector<std::unique_ptr<TInterfaceServer>> servers;
        std::unique_ptr<TFiasServer> fias;
        // Stopped in reverse when one cannot start.
        const auto stop = [&] {
            if (fias)
                fias->Stop();
            for (auto& server : servers)
                server->Stop();
        };
        for (std::size_t i = 0; i < doorlocks.Count(); ++i) {
            TDoorlockSession& doorlock = doorlocks[i];
            servers.push_back(
                std::make_unique<TInterfaceServer>(kind,
                                                   THandlerServices{.Memo = nullptr,
                                                                    .Doorlock = &doorlock.Service(),
                                                                    .Hand = &kinds.Hand(),
                                                                    .Member = &kinds.Member(),
                                                                    .Police = &kinds.Police()},
                                                   &core.Settings(), doorlock.Log()));
            const int port = i == 0 ? PortForKind(&core.Settings(), kind) : doorlock.PortNo();
            try {
                servers.back()->Start(port);
            } catch (const std::exception& error) {
                // Logged (and so on standard error) like the window's report.
                doorlock.Log().Write(error.what());
                Tell("strevan: the listener cannot start, the service ends: " + doorlock.Log().Prefix() +
                     std::string(error.what()));
                stop();
                termination.Unwatch();
                return 1;
            }
            Tell("strevan: " + doorlock.Log().Prefix() + "listening on port " +
                 std::to_string(servers.back()->Port()));
        }
        try {
            fias = StartFiasServer(FiasEncoders(doorlocks), core.Settings(), TLogSink(core.Log()));
        } catch (const std::exception& error) {
            core.Log().Write(error.what());
            Tell("strevan: the listener cannot start, the service ends: " + std::string(error.what()));
            stop();
            termination.Unwatch();
            return 1;
        }
        if (fias)
            Tell("strevan: FIAS key records on port " + std::to_string(fias->Port()));
        std::string status = StatusLine(servers, doorlocks);
        sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
        QTimer watchdog;
        StartWatchdog(watchdog);
        // The status line follows the encoders.
        QTimer encoders;
        QObject::connect(&encoders, &QTimer::timeout, [&] {
            if (std::string now = StatusLine(servers, doorlocks); now != status) {
                status = std::move(now);
                sd_notifyf(0, "STATUS=%s", status.c_str());
            }
        });
        encoders.start(EncoderStatusIntervalMs);

        QCoreApplication::exec();

        encoders.stop();
        watchdog.stop();
        stop();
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
