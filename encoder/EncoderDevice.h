#pragma once

// One card encoder on one serial port, shared by every driver handle that
// opened the port. Callers hold Mutex() around each card operation, so the
// encoder never sees two commands at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "EncoderProtocol.h"

namespace encoder {

using Clock = std::chrono::steady_clock;

// A device lock that gives up at a deadline; usable with std::unique_lock.
// Made of a mutex and a condition variable, which every thread checker
// understands.
class DeviceMutex {
public:
    void lock() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [this] { return !busy_; });
        busy_ = true;
    }
    bool try_lock_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_until(lock, deadline, [this] { return !busy_; }))
            return false;
        busy_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
};

class EncoderDevice {
public:
    // Opens the port (exclusive, raw 8N1) and greets the encoder; throws
    // EncoderError.
    EncoderDevice(std::string path, Clock::time_point deadline);
    ~EncoderDevice();
    EncoderDevice(const EncoderDevice&) = delete;
    EncoderDevice& operator=(const EncoderDevice&) = delete;

    const std::string& Path() const { return path_; }
    DeviceMutex& Mutex() { return mutex_; }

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
    DeviceMutex mutex_;
};

} // namespace encoder
