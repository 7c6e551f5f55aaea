#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <asio/any_io_executor.hpp>

#include "doorlock/EncoderStatusUnit.h"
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

// Which of the program's encoders a service drives: its number (1 the
// first, 2 to 9 the further ones) and its name.
struct TEncoderIdentity {
    int Number = 1;
    std::string Name = "1";
};

// What the operator should know of an encoder at a glance.
enum class TEncoderCondition {
    Closed, // not opened, or closed
    Failed, // could not be opened
    Opened, // open and idle
    Busy,   // open, an operation running or waiting
    Gone,   // open, but the line to it is gone or it no longer answers
};

// The door-lock operations of one encoder: its driver, the card record store
// and the settings, all handed over by start-up. Each operation runs on the
// encoder's strand, one at a time in the order they were asked for, so two
// operations never interleave on the encoder; a room is held across
// encoders and desks by the store's room lock. Only the device and store
// work runs on the strand, and the caller gets the operation's log lines in
// its notes to write once the encoder is free. With no driver, every
// operation fails and nothing reaches a device. The caller waits for its
// operation: the strand's executor must not be the caller's own pool.
// Several services, each over its own driver and strand, work at the same
// time.
// While the store keeps the card journal, every issue, read and erase
// leaves one row there, naming the encoder and who asked (origin): an
// issue's and an erase's in the store transaction that their answer of
// success waits for, a read's beside its answer, which never waits for it.
class TDoorlockService {
public:
    // driver and store may be null (no encoder, no store); settings may be
    // null (the defaults); status, where the driver reports the encoder's
    // state, may be null (none known).
    TDoorlockService(const asio::any_io_executor& device, TBaseDoorlock* driver,
                     TDoorlockRecordManager* store, const TSysOption* settings,
                     TEncoderIdentity identity = {}, const TEncoderStatus* status = nullptr);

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
    // Operations asked for and not yet ended.
    std::size_t InProgress() const { return inProgress_.load(); }

    const TEncoderIdentity& Identity() const { return identity_; }
    const std::string& Name() const { return identity_.Name; }
    // The encoder as its driver last found it.
    TEncoderState State() const;
    TEncoderCondition Condition() const;

private:
    TIssueOutcome Issue(const TIssueOrder& order, const TIssuePolicy& policy, const TRequestOrigin& origin,
                        TOperationNotes& notes);
    bool Erase(const TRequestOrigin& origin, TOperationNotes& notes);
    // A journal row of this encoder and desk, now.
    TCardJournalEntry JournalEntry(const TRequestOrigin& origin, const char* operation) const;
    // Stores the row of a failure in a transaction of its own; a store that
    // cannot take it is logged.
    void JournalFailure(const TCardJournalEntry& entry, TOperationNotes& notes);
    // Runs work on the strand, counted in InProgress from the call to its end.
    template <class TWork> auto Run(TWork work);

    platform::TDeviceStrand strand_;
    TBaseDoorlock* const driver_;
    TDoorlockRecordManager* const store_;
    const TSysOption* const settings_;
    const TEncoderIdentity identity_;
    const TEncoderStatus* const status_;
    std::atomic<std::size_t> inProgress_{0};
};

// How an encoder's log lines begin: nothing for the first, as before there
// were several; its name in brackets and a blank for the others.
std::string EncoderLogPrefix(const TEncoderIdentity& encoder);

// How an encoder's issue records name it in a shared store: the desk alone
// for the first encoder, as before there were several; the desk, a slash
// and the encoder's name for the others.
std::string RecordWorkstation(const std::string& desk, const TEncoderIdentity& encoder);
