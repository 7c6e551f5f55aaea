#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "platform/datetime/DateTime.h"
#include "platform/db/Database.h"

// The door-lock data that outlives a request, in "Client.mdb" beside the
// program: each room's last check-in time (T_Room) and, when enabled, a row
// for every card issue (T_IssueCardRecord). No operation raises: each logs
// its error's message and returns its failure value. Operations run one at
// a time, since they share one statement object.
class TDoorlockRecordManager {
public:
    // programDir is the program's directory; the database file is
    // programDir + "Client.mdb" (a separator is added when missing).
    explicit TDoorlockRecordManager(const std::string& programDir);

    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens the database connection; throws platform::EDatabaseError (start-up
    // logs it and runs on; later operations try to open it again).
    void Open();

    // The room's stored last check-in time; 0 when it has none, also after an
    // error.
    platform::TDateTime GetLastCheckInTime(const std::string& RoomNo);
    bool AddRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    // Adds the room when no row was changed; false only when the update failed.
    bool UpdateLastCheckInTime(const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    bool AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                            const std::string& RoomNo, int32_t CardType, platform::TDateTime LastCheckInTime,
                            platform::TDateTime CheckInTime, platform::TDateTime CheckOutTime, bool IsCopy,
                            const std::string& GuestName, platform::TDateTime OpratingTime);

    platform::TDbConnection DbConnection;
    platform::TDbQuery DbQuery;
    const std::string DatabaseFile;

private:
    bool AddRoomLocked(const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    void Fail(const std::exception& error);

    std::mutex mutex_;
};

// The process-wide store; set by start-up, none before.
extern TDoorlockRecordManager* DoorlockRecordManager;
