#include "kinds/BaseMemberUnit.h"

TBaseMember* MemberDevice = nullptr;

TGuardedMember::TGuardedMember(const asio::any_io_executor& device, TBaseMember* member)
    : strand_(device), device_(member) {}

void TGuardedMember::OpenPort() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->OpenPort();
        }
    });
}

void TGuardedMember::ClosePort() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->ClosePort();
        }
    });
}

void TGuardedMember::Beep() {
    strand_.Run([this] {
        if (device_ != nullptr) {
            device_->Beep();
        }
    });
}

bool TGuardedMember::WriteMemberCard(const std::string& CardNo, const std::string& CardData1,
                                     const std::string& CardData2, const std::string& CardData3,
                                     int Channel) {
    return strand_.Run([&] {
        return device_ != nullptr &&
               device_->WriteMemberCard(CardNo, CardData1, CardData2, CardData3, Channel);
    });
}

bool TGuardedMember::ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                    std::string& ExpireDate, std::string& GuestName, std::string& Score,
                                    int Channel) {
    return strand_.Run([&] {
        return device_ != nullptr &&
               device_->ReadMemberCard(ReadFlag, CardNo, Password, ExpireDate, GuestName, Score, Channel);
    });
}

bool TGuardedMember::PrintMemberCard(const std::string& CardNo, const std::string& PrintText) {
    return strand_.Run([&] { return device_ != nullptr && device_->PrintMemberCard(CardNo, PrintText); });
}
