#pragma once

#include <mutex>
#include <string>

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

// Held around each call on HandDevice by the request handler and the test
// dialog alike, so the hardware never sees two commands at once.
extern std::mutex HandDeviceLock;
