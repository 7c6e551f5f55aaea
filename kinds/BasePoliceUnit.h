#pragma once

#include <mutex>
#include <optional>

#include "kinds/GuestUnit.h"

// The abstract police device. Every slot has a body: a device that
// overrides nothing reports no guest.
class TBasePolice {
public:
    TBasePolice() = default;
    virtual ~TBasePolice() = default;
    TBasePolice(const TBasePolice&) = delete;
    TBasePolice& operator=(const TBasePolice&) = delete;

    virtual void ShowOptionDialog() {}
    // The current guest, owned by the device, or nullptr when there is none.
    virtual const TGuest* ReadGuest() { return nullptr; }
};

// The active police device, or none. Owned by start-up.
extern TBasePolice* PoliceDevice;

// Held around each call on PoliceDevice, and while its guest record is read.
extern std::mutex PoliceDeviceLock;

// Asks the device for the current guest under PoliceDeviceLock and copies it
// out, so the device may replace its record as soon as the lock is released.
std::optional<TGuest> ReadGuestCopy(TBasePolice& device);
