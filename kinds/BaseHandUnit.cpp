#include "kinds/BaseHandUnit.h"

#include "settings/LogFileUnit.h"

TBaseHand* HandDevice = nullptr;
TGuardedHand GuardedHandDevice;

void TGuardedHand::OpenPort() {
    std::lock_guard lock(lock_);
    if (HandDevice != nullptr) {
        HandDevice->OpenPort();
    }
}

void TGuardedHand::Beep() {
    std::lock_guard lock(lock_);
    if (HandDevice != nullptr) {
        HandDevice->Beep();
    }
}

void TGuardedHand::ClosePort() {
    std::lock_guard lock(lock_);
    if (HandDevice != nullptr) {
        HandDevice->ClosePort();
    }
}

bool TGuardedHand::IssueHand(std::string& HandNo) {
    std::lock_guard lock(lock_);
    return HandDevice != nullptr && HandDevice->IssueHand(HandNo);
}

bool TGuardedHand::ReadHand(std::string& HandNo) {
    std::lock_guard lock(lock_);
    return HandDevice != nullptr && HandDevice->ReadHand(HandNo);
}

bool TGuardedHand::EraseHand(std::string& HandNo) {
    std::lock_guard lock(lock_);
    return HandDevice != nullptr && HandDevice->EraseHand(HandNo);
}
