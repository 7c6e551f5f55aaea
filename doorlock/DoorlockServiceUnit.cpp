#include "doorlock/DoorlockServiceUnit.h"

#include <optional>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

TDoorlockService DoorlockService;

namespace {

// The settings that steer an issue; the defaults when no settings are loaded.
struct TIssueSettings {
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
};

TIssueSettings IssueSettings() {
    TIssueSettings settings;
    if (SysOption != nullptr) {
        settings.UseNativeDoorlockDb = SysOption->UseNativeDoorlockDb;
        settings.SaveDoorlockRecord = SysOption->SaveDoorlockRecord;
        settings.DelayMinutes = SysOption->DelayMinutes;
        settings.DelayMinutes2 = SysOption->DelayMinutes2;
    }
    return settings;
}

} // namespace

TIssueOutcome TDoorlockService::IssueGuestCard(const TIssueOrder& order, const TIssuePolicy& policy) {
    const TIssueSettings settings = IssueSettings();
    const std::string RegisterId = policy.RegisterId != nullptr ? policy.RegisterId : order.RegisterId;
    const std::string GuestName = policy.GuestName != nullptr ? policy.GuestName : order.GuestName;
    const platform::TDateTime Start =
        policy.ShiftByDelays ? platform::DecMinutes(order.CheckIn, settings.DelayMinutes) : order.CheckIn;
    const platform::TDateTime End =
        policy.ShiftByDelays ? platform::IncMinutes(order.CheckOut, settings.DelayMinutes2) : order.CheckOut;
    const std::string RoomNo = order.BuildingCode + order.FloorCode + order.RoomCode;

    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    TDoorlockRecordManager* store = DoorlockRecordManager;
    const bool useStore = store != nullptr && (settings.UseNativeDoorlockDb || settings.SaveDoorlockRecord);

    // Before the card is touched: the room is ours across desks (from the
    // look-up to the update), a copy has the room's start, and the store
    // answers and would take the write. Any doubt leaves the card as it is.
    std::optional<TRoomLock> roomLock;
    platform::TDateTime CardStart = Start;
    try {
        if (store != nullptr && settings.UseNativeDoorlockDb) {
            roomLock.emplace(store->LockRoom(RoomNo));
            if (roomLock->TimedOut()) {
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
                    if (store != nullptr) {
                        store->CommitIssue(RoomNo, &CardStart, nullptr);
                    }
                }
            }
        }
        if (useStore) {
            store->CheckWritable();
        }
    } catch (const platform::EDatabaseError& e) {
        WriteLogLine("", e.what());
        WriteLogLine("Room " + RoomNo +
                     ": the card record store did not answer as an issue needs; no card "
                     "written.");
        return TIssueOutcome{};
    }

    TIssueOutcome outcome;
    if (Doorlock != nullptr) {
        outcome.Issued =
            Doorlock->IssueCard(RegisterId, order.BuildingCode, order.FloorCode, order.RoomCode, GuestName,
                                CardStart, CardStart, End, End, order.IsCopy, outcome.CardNo);
    }
    if (!useStore) {
        return outcome;
    }
    // The room's new start and the record land together or not at all; a
    // card is answered issued only once they have.
    const bool newStart = outcome.Issued && settings.UseNativeDoorlockDb && !order.IsCopy;
    std::optional<TIssueCardRecord> record;
    if (settings.SaveDoorlockRecord) {
        record = TIssueCardRecord{RegisterId, std::to_string(outcome.CardNo),
                                  RoomNo,     1,
                                  CardStart,  Start,
                                  End,        order.IsCopy,
                                  GuestName,  platform::Now()};
    }
    if (!newStart && !record) {
        return outcome;
    }
    try {
        store->CommitIssue(RoomNo, newStart ? &CardStart : nullptr, record ? &*record : nullptr);
    } catch (const platform::EDatabaseError& e) {
        WriteLogLine("", e.what());
        if (outcome.Issued) {
            WriteLogLine("Room " + RoomNo + ": card " + std::to_string(outcome.CardNo) +
                         " was written but the card record store did not take it; answered as failed.");
            outcome.Issued = false;
        }
    }
    return outcome;
}

bool TDoorlockService::ReadCard(int64_t& CardNo) {
    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    return Doorlock != nullptr && Doorlock->ReadCard(CardNo);
}

bool TDoorlockService::EraseCard() {
    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    return Doorlock != nullptr && Doorlock->EraseCard();
}

bool TDoorlockService::OpenPort() {
    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    return Doorlock != nullptr && Doorlock->OpenPort();
}

void TDoorlockService::Beep() {
    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    if (Doorlock != nullptr) {
        Doorlock->Beep();
    }
}

bool TDoorlockService::ClosePort() {
    TDeferredLogLines deferred; // the driver's lines are written after the lock is passed on
    std::lock_guard lock(lock_);
    return Doorlock != nullptr && Doorlock->ClosePort();
}
