#include "kinds/BasePoliceUnit.h"

TBasePolice* PoliceDevice = nullptr;
std::mutex PoliceDeviceLock;

std::optional<TGuest> ReadGuestCopy(TBasePolice& device) {
    std::lock_guard lock(PoliceDeviceLock);
    if (const TGuest* guest = device.ReadGuest()) {
        return *guest;
    }
    return std::nullopt;
}
