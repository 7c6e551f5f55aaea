#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/InterfaceW412V8Unit.h"

class TEncoderStatus;
class TOption;

// The door-lock driver for one encoder behind the encoder library. Reports
// every encoder outcome as a log line in the call's notes and, when given a
// status, as the encoder's state there; callers see only the results. Keeps
// nothing outside the object, so one process can drive several encoders.
class TStrevan : public TBaseDoorlock {
public:
    // option: the port and sector of encoder number (1: the first), read when
    // the port is opened; without it, or without that encoder, COM1 and
    // sector 0. status may be null.
    explicit TStrevan(const TOption* option = nullptr, int number = 1, TEncoderStatus* status = nullptr);

    void ShowOptionDialog() override;
    bool OpenPort(TOperationNotes& notes) override;
    void Beep(TOperationNotes& notes) override;
    bool ClosePort(TOperationNotes& notes) override;
    bool IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                   std::string FloorCode, std::string RoomCode, std::string GuestName,
                   platform::TDateTime StartDate, platform::TDateTime StartTime, platform::TDateTime EndDate,
                   platform::TDateTime EndTime, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(TOperationNotes& notes, int64_t& CardNo) override;
    bool EraseCard(TOperationNotes& notes) override;

    // The library's driver handle; 0 while no driver is open.
    TDriverHandle Handle() const { return handle_.load(); }

private:
    // The failure of the call just made: its text in notes and the status.
    std::string Failed(TOperationNotes& notes);
    void Worked();

    const TOption* option_;
    const int number_;
    TEncoderStatus* const status_;
    // Atomic: the window reads it while the device's operations run.
    std::atomic<TDriverHandle> handle_{0};
};

// The lock settings dialog lives in the user interface; start-up puts the
// routine that shows it here, and ShowOptionDialog calls it when set.
void SetOptionDialogHook(std::function<void()> hook);
