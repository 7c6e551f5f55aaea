#include "kinds/BaseHandUnit.h"

TBaseHand* HandDevice = nullptr;

TGuardedHand::TGuardedHand(const asio::any_io_executor& device, TBaseHand* hand)
    : strand_(device), device_(hand) {}

void TGuardedHand::OpenPort() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->OpenPort();
        }
    });
}

void TGuardedHand::Beep() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->Beep();
        }
    });
}

void TGuardedHand::ClosePort() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->ClosePort();
        }
    });
}

bool TGuardedHand::IssueHand(std::string& HandNo) {
    return strand_.Run([&] { return device_ != nullptr && device_->IssueHand(HandNo); });
}

bool TGuardedHand::ReadHand(std::string& HandNo) {
    return strand_.Run([&] { return device_ != nullptr && device_->ReadHand(HandNo); });
}

bool TGuardedHand::EraseHand(std::string& HandNo) {
    return strand_.Run([&] { return device_ != nullptr && device_->EraseHand(HandNo); });
}
