#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/DateTime.h"
#include "platform/sync/FifoMutex.h"

// Held around each whole door-lock operation; it serves its waiters in
// arrival order, so a request waits for those queued before it and no more.
using TDoorlockOperationLock = platform::TFifoMutex;

// What a caller asks to be written on a guest card.
struct TIssueOrder {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomCode;
    std::string GuestName;
    platform::TDateTime CheckIn = 0;
    platform::TDateTime CheckOut = 0;
    bool IsCopy = false;
};

// Where the callers of the issue differ: a PMS request and the test dialog.
struct TIssuePolicy {
    // CheckIn less DelayMinutes, CheckOut plus DelayMinutes2.
    bool ShiftByDelays;
    // When set, written in place of the order's register id and guest name.
    const char* RegisterId;
    const char* GuestName;
};

inline constexpr TIssuePolicy RequestIssuePolicy{true, nullptr, nullptr};
inline constexpr TIssuePolicy TestDialogIssuePolicy{false, "", "Test"};

struct TIssueOutcome {
    bool Issued = false;
    // Set when the driver wrote the card, also when the store update failed after it.
    int64_t CardNo = 0;
};

// The door-lock operations over the process-wide driver (Doorlock), card
// record store (DoorlockRecordManager) and settings (SysOption). Each takes
// the operation lock for its whole length, so two operations never
// interleave on the encoder or the store. With no driver, every operation
// fails and nothing reaches a device.
class TDoorlockService {
public:
    // The store look-up for the card's start time, the card write, then the
    // room's last check-in update and the issue record in one transaction.
    // When the store fails before the write the card is not touched; when it
    // fails after, the written card is answered as not issued (its number
    // kept). Conversion errors of the driver propagate, with the lock
    // released.
    TIssueOutcome IssueGuestCard(const TIssueOrder& order, const TIssuePolicy& policy);
    bool ReadCard(int64_t& CardNo);
    bool EraseCard();
    bool OpenPort();
    void Beep();
    bool ClosePort();

    // For probes that check an operation runs under it.
    TDoorlockOperationLock& OperationLock() { return lock_; }

private:
    TDoorlockOperationLock lock_;
};

// The one service of the process, shared by the request handler and the
// test dialog.
extern TDoorlockService DoorlockService;
