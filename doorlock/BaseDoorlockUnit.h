#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/DateTime.h"
#include "request/OperationNotesUnit.h"

// The abstract door-lock driver. Every slot has a body: a driver that
// overrides nothing behaves as if no encoder were attached. Each call puts
// its log lines, and the device's error text when it failed, in notes.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptionDialog() {}
    virtual bool OpenPort(TOperationNotes& notes) {
        (void)notes;
        return false;
    }
    virtual void Beep(TOperationNotes& notes) { (void)notes; }
    virtual bool ClosePort(TOperationNotes& notes) {
        (void)notes;
        return false;
    }
    virtual bool IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                           std::string FloorCode, std::string RoomCode, std::string GuestName,
                           platform::TDateTime StartDate, platform::TDateTime StartTime,
                           platform::TDateTime EndDate, platform::TDateTime EndTime, bool IsCopy,
                           int64_t& CardNo) {
        (void)notes, (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)RoomCode, (void)GuestName;
        (void)StartDate, (void)StartTime, (void)EndDate, (void)EndTime, (void)IsCopy, (void)CardNo;
        return false;
    }
    virtual bool ReadCard(TOperationNotes& notes, int64_t& CardNo) {
        (void)notes, (void)CardNo;
        return false;
    }
    virtual bool EraseCard(TOperationNotes& notes) {
        (void)notes;
        return false;
    }
};

// The active driver, for the windows; start-up sets it, none at first.
extern TBaseDoorlock* Doorlock;
