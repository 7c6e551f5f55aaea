#pragma once

#include <cstddef>
#include <optional>

#include <asio/any_io_executor.hpp>

#include "kinds/GuestUnit.h"
#include "platform/sync/DeviceStrand.h"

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

// The police device that start-up attached, or none; for start-up and the
// windows' actions.
extern TBasePolice* PoliceDevice;

// One police device's calls, each on the device's strand, one at a time in
// the order they were asked for. The guest record is copied out there, so
// the device may replace its record as soon as the call is done.
class TGuardedPolice {
public:
    // police may be null (no device).
    TGuardedPolice(const asio::any_io_executor& device, TBasePolice* police);

    TGuardedPolice(const TGuardedPolice&) = delete;
    TGuardedPolice& operator=(const TGuardedPolice&) = delete;

    // Whether a device is attached.
    bool Attached() const { return device_ != nullptr; }
    // The current guest, or none when the device reports none or no device is attached.
    std::optional<TGuest> ReadGuestCopy();

    bool RunningHere() const { return strand_.RunningHere(); }
    std::size_t Waiting() const { return strand_.Waiting(); }

private:
    platform::TDeviceStrand strand_;
    TBasePolice* const device_;
};
