#pragma once

#include <optional>

#include "kinds/GuestUnit.h"
#include "platform/sync/FifoMutex.h"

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

// PoliceDevice behind its own lock, held while the device is asked and its
// guest record copied out, so the device may replace its record as soon as
// the lock is released.
class TGuardedPolice {
public:
    // The current guest, or none when the device reports none or no device is attached.
    std::optional<TGuest> ReadGuestCopy();

    // For probes that check a call runs under it.
    platform::TFifoMutex& Lock() { return lock_; }

private:
    platform::TFifoMutex lock_;
};

// The one guard of PoliceDevice, shared by the request handler and the Test action.
extern TGuardedPolice GuardedPoliceDevice;
