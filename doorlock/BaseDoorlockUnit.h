#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/DateTime.h"

// The abstract door-lock driver. Every slot has a body: a driver that
// overrides nothing behaves as if no encoder were attached.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptionDialog() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    virtual bool IssueCard(std::string RegisterId, std::string BuildingCode, std::string FloorCode,
                           std::string RoomCode, std::string GuestName, platform::TDateTime StartDate,
                           platform::TDateTime StartTime, platform::TDateTime EndDate,
                           platform::TDateTime EndTime, bool IsCopy, int64_t& CardNo) {
        (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)RoomCode, (void)GuestName;
        (void)StartDate, (void)StartTime, (void)EndDate, (void)EndTime, (void)IsCopy, (void)CardNo;
        return false;
    }
    virtual bool ReadCard(int64_t& CardNo) {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }
};

// The active driver; owned by the entry routine, none at first.
extern TBaseDoorlock* Doorlock;
