#include "doorlock/DoorlockRecordManagerUnit.h"

#include <exception>

#include <unistd.h>

#include "settings/LogFileUnit.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// The first number of every room lock, so that other users of the server's
// advisory locks keep theirs.
constexpr int32_t RoomLockSpace = 0x53545256;

std::string DatabaseFileIn(const std::string& programDir) {
    if (!programDir.empty() && programDir.back() != '/') {
        return programDir + "/Client.mdb";
    }
    return programDir + "Client.mdb";
}

std::string FileConnectionString(const std::string& file) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

// The room's second lock number: FNV-1a of its text. Two rooms that share a
// number only wait for each other.
int32_t RoomKey(const std::string& RoomNo) {
    uint32_t hash = 2166136261u;
    for (const char c : RoomNo) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return static_cast<int32_t>(hash);
}

} // namespace

TRoomLock::TRoomLock(TRoomLock&& other) noexcept
    : store_(other.store_), room_(std::move(other.room_)), timedOut_(other.timedOut_) {
    other.store_ = nullptr;
}

TRoomLock::~TRoomLock() {
    if (store_ != nullptr) {
        store_->UnlockRoom(room_);
    }
}

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& programDir)
    : TDoorlockRecordManager(programDir, "", "") {}

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& programDir,
                                               const std::string& connectionString,
                                               const std::string& workstation, int timeoutMs)
    : DbQuery(DbConnection), DatabaseFile(DatabaseFileIn(programDir)),
      Workstation(workstation.empty() ? HostName() : workstation), RoomLockWaitMs(timeoutMs) {
    DbConnection.SetTimeout(timeoutMs);
    if (connectionString.empty()) {
        DbConnection.SetConnectionString(FileConnectionString(DatabaseFile));
    } else if (platform::IsServerConnectionString(connectionString)) {
        DbConnection.SetConnectionString(connectionString);
    } else {
        // Never the file in its place: the desk would keep records the other
        // desks cannot see.
        settingError_ = "[Database] ConnectionString is neither empty nor a postgresql:// URI; the card "
                        "record store is not open.";
    }
}

void TDoorlockRecordManager::CheckSetting() const {
    if (!settingError_.empty()) {
        throw platform::EDatabaseError(settingError_);
    }
}

void TDoorlockRecordManager::Open() {
    std::lock_guard lock(mutex_);
    CheckSetting();
    DbConnection.Open();
}

void TDoorlockRecordManager::Fail(const std::exception& error) {
    try {
        DbQuery.Close();
    } catch (...) {
        // The error being reported matters more than a second one from closing.
    }
    WriteLogLine("", error.what());
}

TRoomLock TDoorlockRecordManager::LockRoom(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    TRoomLock result;
    result.store_ = this;
    result.room_ = RoomNo;
    roomLocked_ = true;
    lockedRoom_ = RoomNo;
    roomLockHeld_ = false;
    if (settingError_.empty() && DbConnection.Kind() == platform::TDbConnection::TKind::File) {
        roomLockHeld_ = true;
        return result;
    }
    try {
        CheckSetting();
        DbConnection.Lock(RoomLockSpace, RoomKey(RoomNo), RoomLockWaitMs);
        roomLockHeld_ = true;
        lockSession_ = DbConnection.Session();
    } catch (const platform::ELockTimeout&) {
        roomLocked_ = false;
        result.store_ = nullptr;
        result.timedOut_ = true;
    } catch (...) {
        // The server is out of reach: nothing may be written for the room.
        roomLocked_ = false;
        result.store_ = nullptr;
        throw;
    }
    return result;
}

void TDoorlockRecordManager::UnlockRoom(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    if (roomLocked_ && lockedRoom_ == RoomNo && roomLockHeld_ &&
        DbConnection.Kind() == platform::TDbConnection::TKind::Server && DbConnection.Alive() &&
        DbConnection.Session() == lockSession_) {
        try {
            DbConnection.Unlock(RoomLockSpace, RoomKey(RoomNo));
        } catch (const std::exception& e) {
            WriteLogLine(e.what());
            // Ending the session releases every lock it holds; the next
            // operation opens a new one.
            DbConnection.Close();
        }
    }
    roomLocked_ = false;
    roomLockHeld_ = false;
    lockedRoom_.clear();
}

void TDoorlockRecordManager::CheckRoomWritable(const std::string& RoomNo) const {
    if (!roomLocked_ || lockedRoom_ != RoomNo ||
        DbConnection.Kind() != platform::TDbConnection::TKind::Server) {
        return;
    }
    if (!roomLockHeld_) {
        throw platform::EDatabaseError("Room " + RoomNo +
                                       " could not be locked across desks; its last check-in time is not "
                                       "written.");
    }
    if (!DbConnection.Alive() || DbConnection.Session() != lockSession_) {
        throw platform::EDatabaseError("Room " + RoomNo +
                                       ": the lock across desks was lost with the database connection; its "
                                       "last check-in time is not written.");
    }
}

platform::TDateTime TDoorlockRecordManager::SelectLastCheckInTime(const std::string& RoomNo) {
    DbQuery.Close();
    DbQuery.SetSql("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    DbQuery.SetString("RoomNo", RoomNo);
    DbQuery.Open();
    const platform::TDateTime result = DbQuery.FieldAsDateTime("LastCheckInTime");
    DbQuery.Close();
    return result;
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    CheckRoomWritable(RoomNo);
    DbQuery.Close();
    DbQuery.SetSql("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    DbQuery.SetString("RoomNo", RoomNo);
    DbQuery.SetDateTime("LastCheckInTime", LastCheckInTime);
    DbQuery.ExecSQL();
    DbQuery.Close();
}

int TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    CheckRoomWritable(RoomNo);
    DbQuery.Close();
    DbQuery.SetSql("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    DbQuery.SetDateTime("LastCheckInTime", LastCheckInTime);
    DbQuery.SetString("RoomNo", RoomNo);
    const int rowsAffected = DbQuery.ExecSQL();
    DbQuery.Close();
    return rowsAffected;
}

void TDoorlockRecordManager::InsertIssueCardRecord(const TIssueCardRecord& record) {
    // A shared store also names the desk that wrote the row.
    const bool shared = DbConnection.Kind() == platform::TDbConnection::TKind::Server;
    DbQuery.Close();
    DbQuery.SetSql(
        std::string("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                    "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime") +
        (shared ? ", Workstation" : "") +
        ")\n"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
        ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime" +
        (shared ? ", :Workstation" : "") + ")");
    DbQuery.SetString("RegisterId", record.RegisterId);
    DbQuery.SetString("CardNo", record.CardNo);
    DbQuery.SetString("RoomNo", record.RoomNo);
    DbQuery.SetInteger("CardType", record.CardType);
    DbQuery.SetDateTime("LastCheckInTime", record.LastCheckInTime);
    DbQuery.SetDateTime("CheckInTime", record.CheckInTime);
    DbQuery.SetDateTime("CheckOutTime", record.CheckOutTime);
    DbQuery.SetBoolean("IsCopy", record.IsCopy);
    DbQuery.SetString("GuestName", record.GuestName);
    DbQuery.SetDateTime("OpratingTime", record.OpratingTime);
    if (shared) {
        DbQuery.SetString("Workstation", Workstation);
    }
    DbQuery.ExecSQL();
    DbQuery.Close();
}

platform::TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    try {
        CheckSetting();
        return SelectLastCheckInTime(RoomNo);
    } catch (const std::exception& e) {
        Fail(e);
        return 0;
    }
}

bool TDoorlockRecordManager::AddRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    std::lock_guard lock(mutex_);
    return AddRoomLocked(RoomNo, LastCheckInTime);
}

bool TDoorlockRecordManager::AddRoomLocked(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    try {
        CheckSetting();
        InsertRoom(RoomNo, LastCheckInTime);
        WriteLogLine("新建房间", RoomNo);
        return true;
    } catch (const std::exception& e) {
        Fail(e);
        return false;
    }
}

bool TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   platform::TDateTime LastCheckInTime) {
    std::lock_guard lock(mutex_);
    int rowsAffected = 0;
    try {
        CheckSetting();
        rowsAffected = UpdateRoom(RoomNo, LastCheckInTime);
    } catch (const std::exception& e) {
        Fail(e);
        return false;
    }
    if (rowsAffected == 0) {
        AddRoomLocked(RoomNo, LastCheckInTime);
    }
    return true;
}

bool TDoorlockRecordManager::AddIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo, int32_t CardType,
    platform::TDateTime LastCheckInTime, platform::TDateTime CheckInTime, platform::TDateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, platform::TDateTime OpratingTime) {
    std::lock_guard lock(mutex_);
    try {
        CheckSetting();
        InsertIssueCardRecord({RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,
                               CheckOutTime, IsCopy, GuestName, OpratingTime});
        return true;
    } catch (const std::exception& e) {
        Fail(e);
        return false;
    }
}

platform::TDateTime TDoorlockRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    try {
        CheckSetting();
        return SelectLastCheckInTime(RoomNo);
    } catch (...) {
        DbQuery.Close();
        throw;
    }
}

void TDoorlockRecordManager::CheckWritable() {
    std::lock_guard lock(mutex_);
    CheckSetting();
    DbConnection.CheckWritable();
}

bool TDoorlockRecordManager::CommitIssue(const std::string& RoomNo,
                                         const platform::TDateTime* LastCheckInTime,
                                         const TIssueCardRecord* record) {
    std::lock_guard lock(mutex_);
    bool added = false;
    try {
        CheckSetting();
        platform::TDbTransaction transaction(DbConnection);
        if (LastCheckInTime != nullptr && UpdateRoom(RoomNo, *LastCheckInTime) == 0) {
            InsertRoom(RoomNo, *LastCheckInTime);
            added = true;
        }
        if (record != nullptr) {
            InsertIssueCardRecord(*record);
        }
        transaction.Commit();
    } catch (...) {
        DbQuery.Close();
        throw;
    }
    return added;
}
