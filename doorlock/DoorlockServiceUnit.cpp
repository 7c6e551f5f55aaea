#include "doorlock/DoorlockServiceUnit.h"

#include <optional>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/CardJournalUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/text/TextUtils.h"
#include "settings/SysOptionUnit.h"

namespace {

// The settings that steer an issue; the defaults when no settings are loaded.
struct TIssueSettings {
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
};

TIssueSettings IssueSettings(const TSysOption* sysOption) {
    TIssueSettings settings;
    if (sysOption != nullptr) {
        settings.UseNativeDoorlockDb = sysOption->UseNativeDoorlockDb;
        settings.SaveDoorlockRecord = sysOption->SaveDoorlockRecord;
        settings.DelayMinutes = sysOption->DelayMinutes;
        settings.DelayMinutes2 = sysOption->DelayMinutes2;
    }
    return settings;
}

// Why the device did not do it, for the journal: its own text, else the
// driver's last line since first, else that no encoder is there.
std::string FailureReason(const TOperationNotes& notes, std::size_t first, bool driver) {
    if (!notes.DeviceError.empty()) {
        return notes.DeviceError;
    }
    if (notes.LogLines.size() > first) {
        return notes.LogLines.back();
    }
    return driver ? "The encoder did not do it." : "No encoder.";
}

} // namespace

std::string EncoderLogPrefix(const TEncoderIdentity& encoder) {
    return encoder.Number == 1 ? std::string() : "[" + encoder.Name + "] ";
}

std::string RecordWorkstation(const std::string& desk, const TEncoderIdentity& encoder) {
    return encoder.Number == 1 ? desk : desk + "/" + encoder.Name;
}

TDoorlockService::TDoorlockService(const asio::any_io_executor& device, TBaseDoorlock* driver,
                                   TDoorlockRecordManager* store, const TSysOption* settings,
                                   TEncoderIdentity identity, const TEncoderStatus* status)
    : strand_(device), driver_(driver), store_(store), settings_(settings), identity_(std::move(identity)),
      status_(status) {}

template <class TWork> auto TDoorlockService::Run(TWork work) {
    struct TCounted {
        std::atomic<std::size_t>& count;
        explicit TCounted(std::atomic<std::size_t>& c) : count(c) { ++count; }
        ~TCounted() { --count; }
    } counted(inProgress_);
    return strand_.Run(std::move(work));
}

TEncoderState TDoorlockService::State() const {
    return status_ != nullptr ? status_->State() : TEncoderState{};
}

TEncoderCondition TDoorlockService::Condition() const {
    const TEncoderState state = State();
    if (!state.Open)
        return state.ErrorText.empty() ? TEncoderCondition::Closed : TEncoderCondition::Failed;
    if (state.Gone)
        return TEncoderCondition::Gone;
    return InProgress() > 0 ? TEncoderCondition::Busy : TEncoderCondition::Opened;
}

TCardJournalEntry TDoorlockService::JournalEntry(const TRequestOrigin& origin, const char* operation) const {
    TCardJournalEntry entry;
    entry.OperationTime = platform::Now();
    entry.Workstation = !origin.Workstation.empty() ? origin.Workstation
                        : store_ != nullptr         ? store_->Workstation
                                                    : "";
    entry.Encoder = identity_.Name;
    entry.Interface = origin.Interface;
    entry.Peer = origin.Peer;
    entry.Operation = operation;
    entry.CardNo = "0";
    return entry;
}

void TDoorlockService::JournalFailure(const TCardJournalEntry& entry, TOperationNotes& notes) {
    try {
        store_->AddJournalEntry(entry);
    } catch (const platform::EDatabaseError& e) {
        notes.Log("", e.what());
        notes.Log("The card journal did not take the row of the failed " + entry.Operation + ".");
    }
}

TIssueOutcome TDoorlockService::IssueGuestCard(const TIssueOrder& order, const TIssuePolicy& policy,
                                               TOperationNotes& notes, const TRequestOrigin& origin) {
    return Run([&] { return Issue(order, policy, origin, notes); });
}

TIssueOutcome TDoorlockService::Issue(const TIssueOrder& order, const TIssuePolicy& policy,
                                      const TRequestOrigin& origin, TOperationNotes& notes) {
    const TIssueSettings settings = IssueSettings(settings_);
    const std::string RegisterId = policy.RegisterId != nullptr ? policy.RegisterId : order.RegisterId;
    const std::string GuestName = policy.GuestName != nullptr ? policy.GuestName : order.GuestName;
    const platform::TDateTime Start =
        policy.ShiftByDelays ? platform::DecMinutes(order.CheckIn, settings.DelayMinutes) : order.CheckIn;
    const platform::TDateTime End =
        policy.ShiftByDelays ? platform::IncMinutes(order.CheckOut, settings.DelayMinutes2) : order.CheckOut;
    const std::string RoomNo = order.BuildingCode + order.FloorCode + order.RoomCode;
    // The room as the service's own lines name it: it came from outside.
    const std::string room = "Room " + platform::EscapeControls(RoomNo);

    TDoorlockRecordManager* const store = store_;
    const bool journal = store != nullptr && store->JournalOn();
    const bool useStore =
        store != nullptr && (settings.UseNativeDoorlockDb || settings.SaveDoorlockRecord || journal);
    // The issue's journal row; its outcome is filled in as it comes.
    TCardJournalEntry entry = JournalEntry(origin, order.IsCopy ? "Copy" : "New");
    if (!order.Workstation.empty()) {
        entry.Workstation = order.Workstation;
    }
    entry.RoomNo = RoomNo;
    entry.CardEnd = End;
    entry.GuestName = GuestName;
    entry.ResultCode = "500";

    // Before the card is touched: the room is ours across desks (from the
    // look-up to the update), a copy has the room's start, and the store
    // answers and would take the write. Any doubt leaves the card as it is.
    std::optional<TRoomLock> roomLock;
    platform::TDateTime CardStart = Start;
    try {
        if (store != nullptr && settings.UseNativeDoorlockDb) {
            roomLock.emplace(store->LockRoom(RoomNo, notes));
            if (roomLock->TimedOut()) {
                entry.Reason = room + " is being issued at another desk; gave up after waiting " +
                               std::to_string(store->RoomLockWaitMs) + " ms; no card written.";
                notes.Log(entry.Reason);
                if (journal) {
                    JournalFailure(entry, notes);
                }
                return TIssueOutcome{};
            }
        }
        if (settings.UseNativeDoorlockDb) {
            if (!order.IsCopy) {
                CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
            } else {
                // A copy starts with the room's last new card; a room without
                // one starts now and is remembered.
                CardStart = store != nullptr ? store->ReadLastCheckInTime(RoomNo) : 0;
                if (CardStart == 0) {
                    CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
                    if (store != nullptr && store->CommitIssue(RoomNo, &CardStart, nullptr)) {
                        notes.Log("新建房间", RoomNo);
                    }
                }
            }
        }
        if (useStore) {
            store->CheckWritable();
        }
    } catch (const platform::EDatabaseError& e) {
        notes.Log("", e.what());
        notes.Log(room + ": the card record store did not answer as an issue needs; no card written.");
        return TIssueOutcome{};
    }

    entry.CardStart = CardStart;
    TIssueOutcome outcome;
    const std::size_t driverLines = notes.LogLines.size();
    if (driver_ != nullptr) {
        try {
            outcome.Issued =
                driver_->IssueCard(notes, RegisterId, order.BuildingCode, order.FloorCode, order.RoomCode,
                                   GuestName, CardStart, CardStart, End, End, order.IsCopy, outcome.CardNo);
        } catch (const std::exception& e) {
            // The request ends in the error; the journal still has it.
            if (journal) {
                entry.OperationTime = platform::Now();
                entry.Reason = e.what();
                JournalFailure(entry, notes);
            }
            throw;
        }
    }
    if (!useStore) {
        return outcome;
    }
    entry.OperationTime = platform::Now();
    entry.CardNo = std::to_string(outcome.CardNo);
    entry.ResultCode = outcome.Issued ? "200" : "500";
    entry.Reason = outcome.Issued ? "" : FailureReason(notes, driverLines, driver_ != nullptr);
    // The room's new start and the record land together or not at all; a
    // card is answered issued only once they have.
    const bool newStart = outcome.Issued && settings.UseNativeDoorlockDb && !order.IsCopy;
    std::optional<TIssueCardRecord> record;
    if (settings.SaveDoorlockRecord) {
        record = TIssueCardRecord{RegisterId, std::to_string(outcome.CardNo), RoomNo, 1, CardStart, Start,
                                  End, order.IsCopy, GuestName, entry.OperationTime,
                                  // The PMS's workstation when it named one.
                                  order.Workstation.empty() ? RecordWorkstation(store->Workstation, identity_)
                                                            : order.Workstation};
    }
    if (!newStart && !record && !journal) {
        return outcome;
    }
    try {
        if (store->CommitIssue(RoomNo, newStart ? &CardStart : nullptr, record ? &*record : nullptr,
                               journal ? &entry : nullptr)) {
            notes.Log("新建房间", RoomNo);
        }
    } catch (const platform::EDatabaseError& e) {
        notes.Log("", e.what());
        if (outcome.Issued) {
            notes.Log(room + ": card " + std::to_string(outcome.CardNo) +
                      " was written but the card record store did not take it; answered as failed.");
            outcome.Issued = false;
        }
    }
    return outcome;
}

bool TDoorlockService::ReadCard(int64_t& CardNo, TOperationNotes& notes, const TRequestOrigin& origin) {
    const bool journal = store_ != nullptr && store_->JournalOn();
    const std::size_t driverLines = notes.LogLines.size();
    bool read = false;
    try {
        read = Run([&] { return driver_ != nullptr && driver_->ReadCard(notes, CardNo); });
    } catch (const std::exception& e) {
        if (journal) {
            TCardJournalEntry entry = JournalEntry(origin, "Read");
            entry.ResultCode = "500";
            entry.Reason = e.what();
            store_->AddJournalEntryLater(std::move(entry));
        }
        throw;
    }
    if (journal) {
        // Nothing a read answers depends on the store: its row is written
        // beside the answer, and a row the store does not take is logged.
        TCardJournalEntry entry = JournalEntry(origin, "Read");
        entry.CardNo = read ? std::to_string(CardNo) : "0";
        entry.ResultCode = read ? "200" : "500";
        entry.Reason = read ? "" : FailureReason(notes, driverLines, driver_ != nullptr);
        store_->AddJournalEntryLater(std::move(entry));
    }
    return read;
}

bool TDoorlockService::EraseCard(TOperationNotes& notes, const TRequestOrigin& origin) {
    return Run([&] { return Erase(origin, notes); });
}

bool TDoorlockService::Erase(const TRequestOrigin& origin, TOperationNotes& notes) {
    TDoorlockRecordManager* const store = store_;
    if (store == nullptr || !store->JournalOn()) {
        return driver_ != nullptr && driver_->EraseCard(notes);
    }
    // As an issue: the store shows that it would take the row before the
    // card is touched, and only the stored row makes the erase a success.
    try {
        store->CheckWritable();
    } catch (const platform::EDatabaseError& e) {
        notes.Log("", e.what());
        notes.Log("The card record store did not answer as an erase needs; the card was not erased.");
        return false;
    }
    const std::size_t driverLines = notes.LogLines.size();
    bool erased = driver_ != nullptr && driver_->EraseCard(notes);
    TCardJournalEntry entry = JournalEntry(origin, "Erase");
    entry.ResultCode = erased ? "200" : "500";
    entry.Reason = erased ? "" : FailureReason(notes, driverLines, driver_ != nullptr);
    try {
        store->AddJournalEntry(entry);
    } catch (const platform::EDatabaseError& e) {
        notes.Log("", e.what());
        if (erased) {
            notes.Log("The card was erased but the card record store did not take its journal row; answered "
                      "as failed.");
            erased = false;
        }
    }
    return erased;
}

bool TDoorlockService::OpenPort(TOperationNotes& notes) {
    return Run([&] { return driver_ != nullptr && driver_->OpenPort(notes); });
}

void TDoorlockService::Beep(TOperationNotes& notes) {
    Run([&] {
        if (driver_ != nullptr) {
            driver_->Beep(notes);
        }
    });
}

bool TDoorlockService::ClosePort(TOperationNotes& notes) {
    return Run([&] { return driver_ != nullptr && driver_->ClosePort(notes); });
}
