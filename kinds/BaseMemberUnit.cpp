#include "kinds/BaseMemberUnit.h"

#include "settings/LogFileUnit.h"

TBaseMember* MemberDevice = nullptr;
TGuardedMember GuardedMemberDevice;

void TGuardedMember::OpenPort() {
    std::lock_guard lock(lock_);
    if (MemberDevice != nullptr) {
        MemberDevice->OpenPort();
    }
}

void TGuardedMember::ClosePort() {
    std::lock_guard lock(lock_);
    if (MemberDevice != nullptr) {
        MemberDevice->ClosePort();
    }
}

void TGuardedMember::Beep() {
    std::lock_guard lock(lock_);
    if (MemberDevice != nullptr) {
        MemberDevice->Beep();
    }
}

bool TGuardedMember::WriteMemberCard(const std::string& CardNo, const std::string& CardData1,
                                     const std::string& CardData2, const std::string& CardData3,
                                     int Channel) {
    std::lock_guard lock(lock_);
    return MemberDevice != nullptr &&
           MemberDevice->WriteMemberCard(CardNo, CardData1, CardData2, CardData3, Channel);
}

bool TGuardedMember::ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                    std::string& ExpireDate, std::string& GuestName, std::string& Score,
                                    int Channel) {
    std::lock_guard lock(lock_);
    return MemberDevice != nullptr &&
           MemberDevice->ReadMemberCard(ReadFlag, CardNo, Password, ExpireDate, GuestName, Score, Channel);
}

bool TGuardedMember::PrintMemberCard(const std::string& CardNo, const std::string& PrintText) {
    std::lock_guard lock(lock_);
    return MemberDevice != nullptr && MemberDevice->PrintMemberCard(CardNo, PrintText);
}
