// load-reference-server: the framing of the PMS road and nothing else. Each
// request is read up to its NUL byte and answered with a fixed response, on
// the same event-loop server that Strevan uses, so the load
// generator can tell the cost of the framing from the cost of the handlers.
//
//   load-reference-server [--port P] [--keep-open] [--response TEXT]
//
// Prints "listening on port N" once ready; runs until SIGINT or SIGTERM.

#include "platform/net/TcpServer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>

namespace {

const char* const DefaultResponse =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
    "<ResultMessage>读卡成功</ResultMessage><CardNo>201603232200000101</CardNo>"
    "</DoorResponse>";

int Usage() {
    std::cerr << "Usage: load-reference-server [--port P] [--keep-open] [--response TEXT]\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    long port = 0;
    bool keepOpen = false;
    std::string response = DefaultResponse;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                return Usage();
            }
        } else if (arg == "--keep-open") {
            keepOpen = true;
        } else if (arg == "--response" && i + 1 < argc) {
            response = argv[++i];
        } else {
            return Usage();
        }
    }
    const std::string frame = response + '\0';

    // Signals are taken by sigwait below, on the main thread only; every
    // thread started afterwards inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        platform::TTcpServer server(
            [&](const platform::TRequest& request) {
                if (!request.error.empty()) {
                    return platform::TReply{};
                }
                return platform::TReply{frame, keepOpen, {}};
            },
            [](const std::string&) {
                // Peers closing is the normal end of a connection here.
            });
        server.Activate(static_cast<uint16_t>(port));
        std::cout << "listening on port " << server.Port() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Deactivate();
    } catch (const std::exception& e) {
        std::cerr << "load-reference-server: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
