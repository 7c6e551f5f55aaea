#pragma once

#include <cstddef>
#include <string>

#include <asio/any_io_executor.hpp>

#include "platform/sync/DeviceStrand.h"

// The abstract member-card device. Every slot has a body: a device that
// overrides nothing behaves as if no card hardware were attached.
class TBaseMember {
public:
    TBaseMember() = default;
    virtual ~TBaseMember() = default;
    TBaseMember(const TBaseMember&) = delete;
    TBaseMember& operator=(const TBaseMember&) = delete;

    virtual void ShowOptionDialog() {}
    virtual void OpenPort() {}
    virtual void ClosePort() {}
    // Kept for devices that need it; nothing in this program calls it.
    virtual void Reserved3() {}
    virtual void Beep() {}
    // Channel: -1 the hotel's own member card, 11 the alliance card.
    virtual bool WriteMemberCard(std::string CardNo, std::string CardData1, std::string CardData2,
                                 std::string CardData3, int Channel) {
        (void)CardNo, (void)CardData1, (void)CardData2, (void)CardData3, (void)Channel;
        return false;
    }
    // The out texts come in empty and hold whatever the device leaves there.
    virtual bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                std::string& ExpireDate, std::string& GuestName, std::string& Score,
                                int Channel) {
        (void)ReadFlag, (void)CardNo, (void)Password, (void)ExpireDate, (void)GuestName, (void)Score;
        (void)Channel;
        return false;
    }
    virtual bool PrintMemberCard(std::string CardNo, std::string PrintText) {
        (void)CardNo, (void)PrintText;
        return false;
    }
};

// The channel values of the two card kinds.
inline constexpr int HotelMemberChannel = -1;
inline constexpr int AllianceChannel = 11;

// The member-card device that start-up attached, or none; for start-up and
// the windows' actions.
extern TBaseMember* MemberDevice;

// One member-card device's operations, each on the device's strand, one at
// a time in the order they were asked for. With no device, nothing is
// called and every result is false.
class TGuardedMember {
public:
    // member may be null (no device).
    TGuardedMember(const asio::any_io_executor& device, TBaseMember* member);

    TGuardedMember(const TGuardedMember&) = delete;
    TGuardedMember& operator=(const TGuardedMember&) = delete;

    void OpenPort();
    void ClosePort();
    void Beep();
    bool WriteMemberCard(const std::string& CardNo, const std::string& CardData1,
                         const std::string& CardData2, const std::string& CardData3, int Channel);
    bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int Channel);
    bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText);

    bool RunningHere() const { return strand_.RunningHere(); }
    std::size_t Waiting() const { return strand_.Waiting(); }

private:
    platform::TDeviceStrand strand_;
    TBaseMember* const device_;
};
