#include "doorlock/DoorlockRecordManagerUnit.h"

#include <exception>

#include "settings/LogFileUnit.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

std::string DatabaseFileIn(const std::string& programDir) {
    if (!programDir.empty() && programDir.back() != '/') {
        return programDir + "/Client.mdb";
    }
    return programDir + "Client.mdb";
}

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& programDir)
    : DbQuery(DbConnection), DatabaseFile(DatabaseFileIn(programDir)) {
    DbConnection.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + DatabaseFile +
                                     " ;Persist Security Info=False;Jet OLEDB:Database Password=");
}

void TDoorlockRecordManager::Open() {
    std::lock_guard lock(mutex_);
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

platform::TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    try {
        DbQuery.Close();
        DbQuery.SetSql("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        DbQuery.SetString("RoomNo", RoomNo);
        DbQuery.Open();
        const platform::TDateTime result = DbQuery.FieldAsDateTime("LastCheckInTime");
        DbQuery.Close();
        return result;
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
        DbQuery.Close();
        DbQuery.SetSql("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
        DbQuery.SetString("RoomNo", RoomNo);
        DbQuery.SetDateTime("LastCheckInTime", LastCheckInTime);
        DbQuery.ExecSQL();
        DbQuery.Close();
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
        DbQuery.Close();
        DbQuery.SetSql("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        DbQuery.SetDateTime("LastCheckInTime", LastCheckInTime);
        DbQuery.SetString("RoomNo", RoomNo);
        rowsAffected = DbQuery.ExecSQL();
        DbQuery.Close();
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
        DbQuery.Close();
        DbQuery.SetSql("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                       "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
                       " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                       ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        DbQuery.SetString("RegisterId", RegisterId);
        DbQuery.SetString("CardNo", CardNo);
        DbQuery.SetString("RoomNo", RoomNo);
        DbQuery.SetInteger("CardType", CardType);
        DbQuery.SetDateTime("LastCheckInTime", LastCheckInTime);
        DbQuery.SetDateTime("CheckInTime", CheckInTime);
        DbQuery.SetDateTime("CheckOutTime", CheckOutTime);
        DbQuery.SetBoolean("IsCopy", IsCopy);
        DbQuery.SetString("GuestName", GuestName);
        DbQuery.SetDateTime("OpratingTime", OpratingTime);
        DbQuery.ExecSQL();
        DbQuery.Close();
        return true;
    } catch (const std::exception& e) {
        Fail(e);
        return false;
    }
}
