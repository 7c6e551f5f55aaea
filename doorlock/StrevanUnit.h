#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/InterfaceW412V8Unit.h"

// The door-lock driver for the encoder behind the encoder library. Reports
// every encoder outcome as a log line; callers see only the results.
class TStrevan : public TBaseDoorlock {
public:
    void ShowOptionDialog() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool IssueCard(std::string RegisterId, std::string BuildingCode, std::string FloorCode,
                   std::string RoomCode, std::string GuestName, platform::TDateTime StartDate,
                   platform::TDateTime StartTime, platform::TDateTime EndDate, platform::TDateTime EndTime,
                   bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;
};

// The library's driver handle of this process; 0 while no driver is open.
// Atomic because connection threads and the main thread use it at once.
extern std::atomic<TDriverHandle> DriverHandle;

// The lock settings dialog lives in the user interface; start-up puts the
// routine that shows it here, and ShowOptionDialog calls it when set.
void SetOptionDialogHook(std::function<void()> hook);
