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
    // Desks that share a store wait for each other's issue of the same room
    // from the look-up to the update; one that waited too long writes nothing.
    std::optional<TRoomLock> roomLock;
    if (store != nullptr && settings.UseNativeDoorlockDb) {
        roomLock.emplace(store->LockRoom(RoomNo));
        if (roomLock->TimedOut()) {
            return TIssueOutcome{};
        }
    }
    platform::TDateTime CardStart = Start;
    if (settings.UseNativeDoorlockDb) {
        if (!order.IsCopy) {
            CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
        } else {
            // A copy starts with the room's last new card; a room without
            // one starts now and is remembered.
            CardStart = store != nullptr ? store->GetLastCheckInTime(RoomNo) : 0;
            if (CardStart == 0) {
                CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
                if (store != nullptr) {
                    store->AddRoom(RoomNo, CardStart);
                }
            }
        }
    }

    TIssueOutcome outcome;
    if (Doorlock != nullptr) {
        outcome.Issued =
            Doorlock->IssueCard(RegisterId, order.BuildingCode, order.FloorCode, order.RoomCode, GuestName,
                                CardStart, CardStart, End, End, order.IsCopy, outcome.CardNo);
    }
    if (outcome.Issued && settings.UseNativeDoorlockDb && !order.IsCopy) {
        const bool updated = store != nullptr && store->UpdateLastCheckInTime(RoomNo, CardStart);
        if (policy.StoreUpdateDecides) {
            outcome.Issued = updated;
        }
    }
    if (settings.SaveDoorlockRecord && store != nullptr) {
        store->AddIssueCardRecord(RegisterId, std::to_string(outcome.CardNo), RoomNo, 1, CardStart, Start,
                                  End, order.IsCopy, GuestName, platform::Now());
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
