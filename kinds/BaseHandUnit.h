#pragma once

#include <cstddef>
#include <string>

#include <asio/any_io_executor.hpp>

#include "platform/sync/DeviceStrand.h"

// The abstract hand-tag device. Every slot has a body: a device that
// overrides nothing behaves as if no hand-tag hardware were attached.

class TBaseHand {
public:
    TBaseHand() = default;
    virtual ~TBaseHand() = default;
    TBaseHand(const TBaseHand&) = delete;
    TBaseHand& operator=(const TBaseHand&) = delete;

    virtual void ShowOptionDialog() {}
    virtual void OpenPort() {}
    virtual void Beep() {}
    virtual void ClosePort() {}
    // HandNo comes in empty and holds whatever number the device reports.
    virtual bool IssueHand(std::string& HandNo) {
        (void)HandNo;
        return false;
    }
    virtual bool ReadHand(std::string& HandNo) {
        (void)HandNo;
        return false;
    }
    virtual bool EraseHand(std::string& HandNo) {
        (void)HandNo;
        return false;
    }
};

// The hand-tag device that start-up attached, or none; for start-up and the
// windows' actions. Never freed by a handler or the test dialog.
extern TBaseHand* HandDevice;

// One hand-tag device's operations, each on the device's strand, so the
// hardware never sees two commands at once and they reach it in the order
// they were asked for. With no device, nothing is called and every result
// is false.
class TGuardedHand {
public:
    // hand may be null (no device).
    TGuardedHand(const asio::any_io_executor& device, TBaseHand* hand);

    TGuardedHand(const TGuardedHand&) = delete;
    TGuardedHand& operator=(const TGuardedHand&) = delete;

    void OpenPort();
    void Beep();
    void ClosePort();
    bool IssueHand(std::string& HandNo);
    bool ReadHand(std::string& HandNo);
    bool EraseHand(std::string& HandNo);

    bool RunningHere() const { return strand_.RunningHere(); }
    std::size_t Waiting() const { return strand_.Waiting(); }

private:
    platform::TDeviceStrand strand_;
    TBaseHand* const device_;
};
