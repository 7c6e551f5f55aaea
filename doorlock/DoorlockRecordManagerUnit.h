#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "doorlock/CardJournalUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/DatabaseError.h"
#include "request/OperationNotesUnit.h"

namespace platform {
class TDbSession;
}

class TCardJournalWriter;
class TDoorlockRecordManager;

// One row of T_IssueCardRecord.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    int32_t CardType = 1;
    platform::TDateTime LastCheckInTime = 0;
    platform::TDateTime CheckInTime = 0;
    platform::TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    platform::TDateTime OpratingTime = 0;
    // The desk (and encoder) named on a shared store; empty: the store's
    // Workstation.
    std::string Workstation;
};

// The rooms held by the issues of one desk's encoders, each encoder with a
// store of its own on the same database: a room is held by one of them at a
// time.
class TRoomTable {
public:
    // False when another encoder held the room beyond timeoutMs.
    bool Take(const std::string& RoomNo, int timeoutMs);
    void Give(const std::string& RoomNo);

private:
    std::mutex mutex_;
    std::condition_variable given_;
    std::set<std::string> held_;
};

// Serialises whole issue operations for one room across the desks that share
// a database server and across the encoders of this desk: held from the
// store look-up to the store update, with the card written in between.
// Released when the object goes; a release that fails is told in the notes
// of the operation that took it.
class TRoomLock {
public:
    TRoomLock() = default;
    TRoomLock(TRoomLock&& other) noexcept;
    TRoomLock& operator=(TRoomLock&&) = delete;
    TRoomLock(const TRoomLock&) = delete;
    ~TRoomLock();

    // False when another desk or encoder held the room beyond the wait:
    // nothing may be written for the room, the card included.
    bool TimedOut() const { return timedOut_; }

private:
    friend class TDoorlockRecordManager;

    TDoorlockRecordManager* store_ = nullptr;
    TOperationNotes* notes_ = nullptr;
    std::string room_;
    bool timedOut_ = false;
};

// The door-lock data that outlives a request: each room's last check-in time
// (T_Room) and, when enabled, a row for every card issue (T_IssueCardRecord).
// Either "Client.mdb" beside the program or a PostgreSQL server that several
// desks share; on a server every issue record also names the desk
// (Workstation). The four operations of old never raise: each notes its
// error's message and returns its failure value; their lines go in the
// caller's notes. An issue uses the throwing ones below them, so that no
// card is answered issued unless the store holds what it needs. Operations
// run one at a time on the store's one session, each statement its own.
class TDoorlockRecordManager {
public:
    // programDir is the program's directory; the database file is
    // programDir + "Client.mdb" (a separator is added when missing).
    explicit TDoorlockRecordManager(const std::string& programDir);
    // The same with the settings of [Database]: a connection string holding a
    // postgresql:// URI puts the store on that server, an empty one keeps the
    // file; workstation names the desk (empty: the host name). Every wait on
    // the store (connecting, another program's or desk's lock, a statement)
    // is bounded by timeoutMs.
    TDoorlockRecordManager(const std::string& programDir, const std::string& connectionString,
                           const std::string& workstation, int timeoutMs = DefaultTimeoutMs);

    static constexpr int DefaultTimeoutMs = 5000;

    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Another store on the same database for the same desk, with a session of
    // its own, for another encoder: the two work at the same time, and hold
    // their rooms against each other as against other desks. Not open yet.
    std::unique_ptr<TDoorlockRecordManager> Sibling() const;

    // Opens the database connection; throws platform::EDatabaseError (start-up
    // logs it and runs on; later operations try to open it again).
    void Open();

    // The room's stored last check-in time; 0 when it has none, also after an
    // error.
    platform::TDateTime GetLastCheckInTime(TOperationNotes& notes, const std::string& RoomNo);
    bool AddRoom(TOperationNotes& notes, const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    // Adds the room when no row was changed; false only when the update failed.
    bool UpdateLastCheckInTime(TOperationNotes& notes, const std::string& RoomNo,
                               platform::TDateTime LastCheckInTime);
    bool AddIssueCardRecord(TOperationNotes& notes, const std::string& RegisterId, const std::string& CardNo,
                            const std::string& RoomNo, int32_t CardType, platform::TDateTime LastCheckInTime,
                            platform::TDateTime CheckInTime, platform::TDateTime CheckOutTime, bool IsCopy,
                            const std::string& GuestName, platform::TDateTime OpratingTime);

    // The same in the form an issue needs; each throws platform::EDatabaseError
    // with the reason and logs nothing of its failure.
    // The room's stored last check-in time, 0 when it has none.
    platform::TDateTime ReadLastCheckInTime(const std::string& RoomNo);
    // That the store answers and would take a write now (with the journal,
    // into a store that has it).
    void CheckWritable();
    // One transaction: the room's new last check-in time (when given; the
    // room is added when it has no row), the issue record and the issue's
    // journal row (each when given). Nothing of it is kept on an error. True
    // when the room was added.
    bool CommitIssue(const std::string& RoomNo, const platform::TDateTime* LastCheckInTime,
                     const TIssueCardRecord* record, const TCardJournalEntry* journal = nullptr);

    // The card journal, kept from StartJournal on: every card operation's
    // row (T_CardJournal), those no answer waits for written by journal,
    // which also removes the rows older than its days now and once a day (a
    // failure to remove them is logged). journal outlives the store.
    void StartJournal(TCardJournalWriter& journal);
    bool JournalOn() const { return journal_ != nullptr; }
    // Adds a journal row in a transaction of its own; throws
    // platform::EDatabaseError with the reason.
    void AddJournalEntry(const TCardJournalEntry& entry);
    // Queues a row that no answer waits for; it is written on the journal's
    // own session, and logged when that fails. Nothing without the journal.
    void AddJournalEntryLater(TCardJournalEntry entry);
    // Returns once the rows queued before are written (or logged as lost).
    void FlushJournal();
    // The journal's rows the filter takes, newest first; throws
    // platform::EDatabaseError with the reason.
    std::vector<TCardJournalEntry> ReadJournal(const TCardJournalFilter& filter);

    // Takes the room's lock across desks and encoders, waiting at most
    // RoomLockWaitMs for each (TimedOut when that ran out). Throws platform::EDatabaseError
    // when the server cannot be reached: nothing may then be written for the
    // room, the card included. One room lock at a time per store. notes
    // outlive the lock.
    TRoomLock LockRoom(const std::string& RoomNo, TOperationNotes& notes);

    // Runs one statement without parameters on the store's own session (a
    // test's pragma or look at the rows); the first column of its first row
    // as text, empty without one. Throws platform::EDatabaseError.
    std::string Execute(const std::string& sql);

    const std::string DatabaseFile;
    // The file's ADO-style connection string, or the server's URI.
    const std::string ConnectionString;
    // The desk named in the issue records on a server.
    const std::string Workstation;
    int RoomLockWaitMs;

private:
    friend class TRoomLock;
    TDoorlockRecordManager(const TDoorlockRecordManager& sibling, std::shared_ptr<TRoomTable> rooms);
    void UnlockRoom(const std::string& RoomNo, TOperationNotes& notes);
    // Throws when [Database] ConnectionString names no store this program
    // can use.
    void CheckSetting() const;
    // Throws when the room's row must not be written: its lock was not taken,
    // or was lost with the session it was taken in.
    void CheckRoomWritable(const std::string& RoomNo) const;
    // The store's session, opened first when needed and replaced when it can
    // no longer be trusted; the session a multi-statement operation keeps to
    // its end. Throws when the setting names no store or it cannot be opened.
    platform::TDbSession& Session();
    // The session that holds the room's lock is still the open one.
    bool SessionAlive() const;
    bool AddRoomLocked(TOperationNotes& notes, const std::string& RoomNo,
                       platform::TDateTime LastCheckInTime);
    // Each runs its statement in its own time bound; they throw.
    platform::TDateTime SelectLastCheckInTime(const std::string& RoomNo);
    void InsertRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    int UpdateRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime);
    void InsertIssueCardRecord(const TIssueCardRecord& record);

    std::string settingError_;
    const int timeoutMs_;
    // Shared with the siblings.
    const std::shared_ptr<TRoomTable> rooms_;
    std::mutex mutex_;
    std::unique_ptr<platform::TDbSession> session_;
    // Counts the sessions opened so far: a lock taken in one session is gone
    // once this has moved on.
    uint64_t sessions_ = 0;
    // The room whose lock an issue holds, and the session that holds it.
    bool roomLocked_ = false;
    std::string lockedRoom_;
    bool roomLockHeld_ = false;
    uint64_t lockSession_ = 0;
    // Start-up's; none while no journal is kept.
    TCardJournalWriter* journal_ = nullptr;
};

// The process-wide store, for the windows; set by start-up, none before.
// Requests and dialogs get theirs handed to them.
extern TDoorlockRecordManager* DoorlockRecordManager;
