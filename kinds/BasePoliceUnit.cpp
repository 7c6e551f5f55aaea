#include "kinds/BasePoliceUnit.h"

#include "settings/LogFileUnit.h"

TBasePolice* PoliceDevice = nullptr;
TGuardedPolice GuardedPoliceDevice;

std::optional<TGuest> TGuardedPolice::ReadGuestCopy() {
    std::lock_guard lock(lock_);
    if (PoliceDevice != nullptr) {
        if (const TGuest* guest = PoliceDevice->ReadGuest()) {
            return *guest;
        }
    }
    return std::nullopt;
}
