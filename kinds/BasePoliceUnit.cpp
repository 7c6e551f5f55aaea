#include "kinds/BasePoliceUnit.h"

TBasePolice* PoliceDevice = nullptr;

TGuardedPolice::TGuardedPolice(const asio::any_io_executor& device, TBasePolice* police)
    : strand_(device), device_(police) {}

std::optional<TGuest> TGuardedPolice::ReadGuestCopy() {
    return strand_.Run([this]() -> std::optional<TGuest> {
        if (device_ != nullptr) {
            if (const TGuest* guest = device_->ReadGuest()) {
                return *guest;
            }
        }
        return std::nullopt;
    });
}
