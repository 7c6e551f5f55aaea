#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <asio/any_io_executor.hpp>

#include "doorlock/RequestOriginUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/sync/DeviceStrand.h"
#include "request/OperationNotesUnit.h"

class TBaseDoorlock;
struct TCardJournalEntry;
class TDoorlockRecordManager;
class TSysOption;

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
    // The desk the issue record names in a shared store; empty: the store's own.
    std::string Workstation;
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

// The door-lock operations of one encoder: its driver, the card record store
// and the settings, all handed over by start-up. Each operation runs on the
// encoder's strand, one at a time in the order they were asked for, so two
// operations never interleave on the encoder or on a room; only the device
// and store work runs there, and the caller gets the operation's log lines
// in its notes to write once the encoder is free. With no driver, every
// operation fails and nothing reaches a device. The caller waits for its
// operation: the strand's executor must not be the caller's own pool.
// While the store keeps the card journal, every issue, read and erase
// leaves one row there, naming the encoder and who asked (origin): an
// issue's and an erase's in the store transaction that their answer of
// success waits for, a read's beside its answer, which never waits for it.
class TDoorlockService {
public:
    // driver and store may be null (no encoder, no store); settings may be
    // null (the defaults). name: the encoder's, as the journal names it.
    TDoorlockService(const asio::any_io_executor& device, TBaseDoorlock* driver,
                     TDoorlockRecordManager* store, const TSysOption* settings, std::string name = "1");

    TDoorlockService(const TDoorlockService&) = delete;
    TDoorlockService& operator=(const TDoorlockService&) = delete;

    // The store look-up for the card's start time, the card write, then the
    // room's last check-in update and the issue record in one transaction.
    // When the store fails before the write the card is not touched; when it
    // fails after, the written card is answered as not issued (its number
    // kept). Conversion errors of the driver propagate.
    TIssueOutcome IssueGuestCard(const TIssueOrder& order, const TIssuePolicy& policy, TOperationNotes& notes,
                                 const TRequestOrigin& origin = {});
    bool ReadCard(int64_t& CardNo, TOperationNotes& notes, const TRequestOrigin& origin = {});
    // With the journal, the store must show before the card is touched that
    // it would take the erase's row, and an erase is answered done only once
    // the row is stored.
    bool EraseCard(TOperationNotes& notes, const TRequestOrigin& origin = {});
    bool OpenPort(TOperationNotes& notes);
    void Beep(TOperationNotes& notes);
    bool ClosePort(TOperationNotes& notes);

    // Whether the calling thread runs one of this service's operations.
    bool RunningHere() const { return strand_.RunningHere(); }
    // Operations asked for and not yet begun.
    std::size_t Waiting() const { return strand_.Waiting(); }

    const std::string Name;

private:
    TIssueOutcome Issue(const TIssueOrder& order, const TIssuePolicy& policy, const TRequestOrigin& origin,
                        TOperationNotes& notes);
    bool Erase(const TRequestOrigin& origin, TOperationNotes& notes);
    // A journal row of this encoder and desk, now.
    TCardJournalEntry JournalEntry(const TRequestOrigin& origin, const char* operation) const;
    // Stores the row of a failure in a transaction of its own; a store that
    // cannot take it is logged.
    void JournalFailure(const TCardJournalEntry& entry, TOperationNotes& notes);

    platform::TDeviceStrand strand_;
    TBaseDoorlock* const driver_;
    TDoorlockRecordManager* const store_;
    const TSysOption* const settings_;
};
