#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/InterfaceW412V8Unit.h"

class TOption;

// The door-lock driver for one encoder behind the encoder library. Reports
// every encoder outcome as a log line in the call's notes; callers see only
// the results.
class TStrevan : public TBaseDoorlock {
public:
    // option: the encoder's port and sector, read when the port is opened;
    // without it COM1 and sector 0.
    explicit TStrevan(const TOption* option = nullptr);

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
    const TOption* option_;
    // Atomic: the window reads it while the device's operations run.
    std::atomic<TDriverHandle> handle_{0};
};

// The lock settings dialog lives in the user interface; start-up puts the
// routine that shows it here, and ShowOptionDialog calls it when set.
void SetOptionDialogHook(std::function<void()> hook);
