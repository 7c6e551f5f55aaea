#pragma once

// One card encoder on one serial port, shared by every driver handle that
// opened the port. Callers hold Mutex() around each card operation, so the
// encoder never sees two commands at once.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "EncoderProtocol.h"

namespace encoder {

using Clock = std::chrono::steady_clock;

class EncoderDevice {
public:
    // Opens the port (exclusive, raw 8N1) and greets the encoder; throws
    // EncoderError.
    EncoderDevice(std::string path, Clock::time_point deadline);
    ~EncoderDevice();
    EncoderDevice(const EncoderDevice&) = delete;
    EncoderDevice& operator=(const EncoderDevice&) = delete;

    const std::string& Path() const { return path_; }
    std::timed_mutex& Mutex() { return mutex_; }

    // Card operations; each throws EncoderError on failure.
    void Hello(Clock::time_point deadline);
    protocol::Block ReadSector(int sector, Clock::time_point deadline);
    void WriteSector(int sector, const protocol::Block& block, Clock::time_point deadline);
    void EraseSector(int sector, Clock::time_point deadline);

private:
    void Open();
    void Close();
    // Opens the port again after the line was lost (adapter unplugged,
    // emulator restarted).
    void Reconnect(Clock::time_point deadline);
    bool LineLost() const;
    [[noreturn]] void Lost();
    // Sends one command and returns the reply's data (status first).
    std::vector<uint8_t> Exchange(uint8_t cmd, const std::vector<uint8_t>& data, Clock::time_point deadline);
    void WriteAll(const std::vector<uint8_t>& bytes, Clock::time_point deadline);

    std::string path_;
    int fd_ = -1;
    uint8_t seq_ = 0;
    std::timed_mutex mutex_;
};

} // namespace encoder
