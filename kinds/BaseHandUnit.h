#pragma once

#include <string>

#include "platform/sync/FifoMutex.h"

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

// The active hand-tag device, or none. Owned by start-up; never freed by
// the handler or the test dialog.
extern TBaseHand* HandDevice;

// HandDevice behind its own lock: each call holds it for its whole length,
// so the hardware never sees two commands at once and no caller can forget
// it. With no device attached, nothing is called and every result is false.
class TGuardedHand {
public:
    void OpenPort();
    void Beep();
    void ClosePort();
    bool IssueHand(std::string& HandNo);
    bool ReadHand(std::string& HandNo);
    bool EraseHand(std::string& HandNo);

    // For probes that check a call runs under it.
    platform::TFifoMutex& Lock() { return lock_; }

private:
    platform::TFifoMutex lock_;
};

// The one guard of HandDevice, shared by the request handler and the test dialog.
extern TGuardedHand GuardedHandDevice;
