#include "doorlock/DoorlockServiceUnit.h"

#include <optional>

#include "doorlock/BaseDoorlockUnit.h"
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

TIssueOutcome TDoorlockService::IssueGuestCard(const TIssueOrder& order, const TIssuePolicy& policy,
                                               TOperationNotes& notes) {
    return Run([&] { return Issue(order, policy, notes); });
}

TIssueOutcome TDoorlockService::Issue(const TIssueOrder& order, const TIssuePolicy& policy,
                                      TOperationNotes& notes) {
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
    const bool useStore = store != nullptr && (settings.UseNativeDoorlockDb || settings.SaveDoorlockRecord);

    // Before the card is touched: the room is ours across desks (from the
    // look-up to the update), a copy has the room's start, and the store
    // answers and would take the write. Any doubt leaves the card as it is.
    std::optional<TRoomLock> roomLock;
    platform::TDateTime CardStart = Start;
    try {
        if (store != nullptr && settings.UseNativeDoorlockDb) {
            roomLock.emplace(store->LockRoom(RoomNo, notes));
            if (roomLock->TimedOut()) {
                notes.Log(room + " is being issued at another desk; gave up after waiting " +
                          std::to_string(store->RoomLockWaitMs) + " ms; no card written.");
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

    TIssueOutcome outcome;
    if (driver_ != nullptr) {
        outcome.Issued =
            driver_->IssueCard(notes, RegisterId, order.BuildingCode, order.FloorCode, order.RoomCode,
                               GuestName, CardStart, CardStart, End, End, order.IsCopy, outcome.CardNo);
    }
    if (!useStore) {
        return outcome;
    }
    // The room's new start and the record land together or not at all; a
    // card is answered issued only once they have.
    const bool newStart = outcome.Issued && settings.UseNativeDoorlockDb && !order.IsCopy;
    std::optional<TIssueCardRecord> record;
    if (settings.SaveDoorlockRecord) {
        record = TIssueCardRecord{RegisterId, std::to_string(outcome.CardNo), RoomNo, 1, CardStart, Start,
                                  End, order.IsCopy, GuestName, platform::Now(),
                                  // The PMS's workstation when it named one.
                                  order.Workstation.empty() ? RecordWorkstation(store->Workstation, identity_)
                                                            : order.Workstation};
    }
    if (!newStart && !record) {
        return outcome;
    }
    try {
        if (store->CommitIssue(RoomNo, newStart ? &CardStart : nullptr, record ? &*record : nullptr)) {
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

bool TDoorlockService::ReadCard(int64_t& CardNo, TOperationNotes& notes) {
    return Run([&] { return driver_ != nullptr && driver_->ReadCard(notes, CardNo); });
}

bool TDoorlockService::EraseCard(TOperationNotes& notes) {
    return Run([&] { return driver_ != nullptr && driver_->EraseCard(notes); });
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
