#pragma once

// A front desk: its own encoder emulator and its own strevan, with the card
// record store the connection string names (the program directory's
// Client.mdb when it is empty).

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/Emulator.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"

namespace e2e {

struct TDeskOptions {
    int DelayMinutes = 0;   // how far the desk sets its cards' start back
    int EncoderDelayMs = 0; // the emulator's time per card
    int StoreTimeout = 0;   // [Database] Timeout in seconds; 0 leaves the default
};

class TDesk {
public:
    TDesk(const std::string& name, const std::string& connectionString, TDeskOptions options = {})
        : encoder_(EmulatorOptions(options.EncoderDelayMs)), port_(FreePort()) {
        if (connectionString.empty()) {
            CreateStore(strevan_.File("Client.mdb"));
        }
        strevan_.WriteSettings(
            "[SysOption]\nDoorlockPortNo=" + std::to_string(port_) + "\n[DoorlockOption]\nPortName=" +
            encoder_.LinkPath() + "\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\nDelayMinutes=" +
            std::to_string(options.DelayMinutes) + "\n[Database]\nConnectionString=" + connectionString +
            "\nWorkstation=" + name + "\n" +
            (options.StoreTimeout > 0 ? "Timeout=" + std::to_string(options.StoreTimeout) + "\n"
                                      : std::string()));
        strevan_.Start();
        if (!WaitFor([&] { return Listening(port_); })) {
            throw std::runtime_error(name + " did not start: " + strevan_.Output() + strevan_.Log());
        }
    }

    TDesk(const TDesk&) = delete;
    TDesk& operator=(const TDesk&) = delete;

    uint16_t Port() const { return port_; }
    TStrevan& Program() { return strevan_; }

    // The store's tables, made by clientdb: a file or a connection string.
    static void CreateStore(const std::string& target) {
        testsupport::ProcessOptions quiet;
        quiet.Stdout = "/dev/null";
        if (testsupport::RunProgram({STREVAN_BIN_DIR "/clientdb", target}, quiet) != 0) {
            throw std::runtime_error("clientdb could not make the store");
        }
    }

private:
    static testsupport::EmulatorOptions EmulatorOptions(int delayMs) {
        testsupport::EmulatorOptions options;
        options.DelayMs = delayMs;
        return options;
    }

    testsupport::Emulator encoder_;
    TStrevan strevan_;
    uint16_t port_;
};

} // namespace e2e
