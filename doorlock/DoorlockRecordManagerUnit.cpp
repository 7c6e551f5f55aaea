#include "doorlock/DoorlockRecordManagerUnit.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <unistd.h>

#include "doorlock/CardJournalWriterUnit.h"
#include "platform/db/DbDateTime.h"
#include "platform/db/DbSession.h"
#include "platform/text/WellFormedUtf8.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

using platform::TDbSession;

// The first number of every room lock, so that other users of the server's
// advisory locks keep theirs.
constexpr int RoomLockSpace = 0x53545256;
// The server's SQLSTATE for a lock not granted within lock_timeout.
constexpr const char* LockNotAvailable = "55P03";

std::string DatabaseFileIn(const std::string& programDir) {
    if (!programDir.empty() && programDir.back() != '/') {
        return programDir + "/Client.mdb";
    }
    return programDir + "Client.mdb";
}

std::string StoreConnectionString(const std::string& file, const std::string& setting) {
    if (!setting.empty()) {
        return setting;
    }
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
int RoomKey(const std::string& RoomNo) {
    uint32_t hash = 2166136261u;
    for (const char c : RoomNo) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return static_cast<int32_t>(hash);
}

// An operation of old logs its error's message alone.
void Fail(TOperationNotes& notes, const std::exception& error) {
    notes.Log("", error.what());
}

// What is stored is UTF-8 whatever reached us; a server refuses anything else.
std::string Stored(const std::string& text) {
    return platform::WellFormedUtf8(text);
}

platform::TDateTime SelectLastCheckInTime(soci::session& sql, TDbSession::TKind kind,
                                          const std::string& RoomNo) {
    const std::string room = Stored(RoomNo);
    platform::TDbDateTime last(kind);
    soci::statement statement(sql);
    last.Into(statement);
    statement.exchange(soci::use(room, "RoomNo"));
    platform::PrepareOnce(statement, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    statement.execute(true);
    return last.Value();
}

void InsertRoom(soci::session& sql, TDbSession::TKind kind, const std::string& RoomNo,
                platform::TDateTime LastCheckInTime) {
    const std::string room = Stored(RoomNo);
    platform::TDbDateTime last(kind, LastCheckInTime);
    soci::statement statement(sql);
    statement.exchange(soci::use(room, "RoomNo"));
    last.Use(statement, "LastCheckInTime");
    platform::PrepareOnce(statement,
                          "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    statement.execute(true);
}

int UpdateRoom(soci::session& sql, TDbSession::TKind kind, const std::string& RoomNo,
               platform::TDateTime LastCheckInTime) {
    const std::string room = Stored(RoomNo);
    platform::TDbDateTime last(kind, LastCheckInTime);
    soci::statement statement(sql);
    last.Use(statement, "LastCheckInTime");
    statement.exchange(soci::use(room, "RoomNo"));
    platform::PrepareOnce(statement,
                          "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    statement.execute(true);
    return static_cast<int>(statement.get_affected_rows());
}

void InsertIssueCardRecord(soci::session& sql, TDbSession::TKind kind, const TIssueCardRecord& record,
                           const std::string& workstation) {
    // A shared store also names the desk that wrote the row.
    const bool shared = kind == TDbSession::TKind::Server;
    const std::string registerId = Stored(record.RegisterId);
    const std::string cardNo = Stored(record.CardNo);
    const std::string room = Stored(record.RoomNo);
    const int cardType = record.CardType;
    platform::TDbDateTime last(kind, record.LastCheckInTime);
    platform::TDbDateTime checkIn(kind, record.CheckInTime);
    platform::TDbDateTime checkOut(kind, record.CheckOutTime);
    const int isCopy = record.IsCopy ? 1 : 0;
    const std::string guest = Stored(record.GuestName);
    platform::TDbDateTime operating(kind, record.OpratingTime);
    const std::string desk = Stored(record.Workstation.empty() ? workstation : record.Workstation);
    soci::statement statement(sql);
    statement.exchange(soci::use(registerId, "RegisterId"));
    statement.exchange(soci::use(cardNo, "CardNo"));
    statement.exchange(soci::use(room, "RoomNo"));
    statement.exchange(soci::use(cardType, "CardType"));
    last.Use(statement, "LastCheckInTime");
    checkIn.Use(statement, "CheckInTime");
    checkOut.Use(statement, "CheckOutTime");
    statement.exchange(soci::use(isCopy, "IsCopy"));
    statement.exchange(soci::use(guest, "GuestName"));
    operating.Use(statement, "OpratingTime");
    if (shared) {
        statement.exchange(soci::use(desk, "Workstation"));
    }
    platform::PrepareOnce(
        statement,
        std::string("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                    "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime") +
            (shared ? ", Workstation" : "") +
            ")\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
            ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime" +
            (shared ? ", :Workstation" : "") + ")");
    statement.execute(true);
}

} // namespace

bool TRoomTable::Take(const std::string& RoomNo, int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!given_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !held_.contains(RoomNo); }))
        return false;
    held_.insert(RoomNo);
    return true;
}

void TRoomTable::Give(const std::string& RoomNo) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(RoomNo);
    }
    given_.notify_all();
}

TRoomLock::TRoomLock(TRoomLock&& other) noexcept
    : store_(other.store_), notes_(other.notes_), room_(std::move(other.room_)), timedOut_(other.timedOut_) {
    other.store_ = nullptr;
}

TRoomLock::~TRoomLock() {
    if (store_ != nullptr) {
        store_->UnlockRoom(room_, *notes_);
    }
}

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& programDir)
    : TDoorlockRecordManager(programDir, "", "") {}

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& programDir,
                                               const std::string& connectionString,
                                               const std::string& workstation, int timeoutMs)
    : DatabaseFile(DatabaseFileIn(programDir)),
      ConnectionString(StoreConnectionString(DatabaseFile, connectionString)),
      Workstation(workstation.empty() ? HostName() : workstation), RoomLockWaitMs(timeoutMs),
      timeoutMs_(timeoutMs), rooms_(std::make_shared<TRoomTable>()) {
    if (!connectionString.empty() && !platform::IsServerConnectionString(connectionString)) {
        // Never the file in its place: the desk would keep records the other
        // desks cannot see.
        settingError_ = "[Database] ConnectionString is neither empty nor a postgresql:// URI; the card "
                        "record store is not open.";
    }
}

TDoorlockRecordManager::TDoorlockRecordManager(const TDoorlockRecordManager& sibling,
                                               std::shared_ptr<TRoomTable> rooms)
    : DatabaseFile(sibling.DatabaseFile), ConnectionString(sibling.ConnectionString),
      Workstation(sibling.Workstation), RoomLockWaitMs(sibling.RoomLockWaitMs),
      settingError_(sibling.settingError_), timeoutMs_(sibling.timeoutMs_), rooms_(std::move(rooms)) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

std::unique_ptr<TDoorlockRecordManager> TDoorlockRecordManager::Sibling() const {
    return std::unique_ptr<TDoorlockRecordManager>(new TDoorlockRecordManager(*this, rooms_));
}

void TDoorlockRecordManager::CheckSetting() const {
    if (!settingError_.empty()) {
        throw platform::EDatabaseError(settingError_);
    }
}

TDbSession& TDoorlockRecordManager::Session() {
    CheckSetting();
    if (session_ && !session_->Usable()) {
        // Opened again below: that fails while the file or server is gone
        // and finds whatever took its place.
        session_.reset();
    }
    if (!session_) {
        session_ = std::make_unique<TDbSession>(ConnectionString, timeoutMs_);
        ++sessions_;
    }
    return *session_;
}

bool TDoorlockRecordManager::SessionAlive() const {
    return session_ && session_->Usable() && sessions_ == lockSession_;
}

void TDoorlockRecordManager::Open() {
    std::lock_guard lock(mutex_);
    Session();
}

TRoomLock TDoorlockRecordManager::LockRoom(const std::string& RoomNo, TOperationNotes& notes) {
    TRoomLock result;
    result.notes_ = &notes;
    result.room_ = RoomNo;
    // First against this desk's other encoders, then against other desks.
    const auto start = std::chrono::steady_clock::now();
    if (!rooms_->Take(RoomNo, RoomLockWaitMs)) {
        result.timedOut_ = true;
        return result;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::lock_guard lock(mutex_);
    result.store_ = this;
    roomLocked_ = true;
    lockedRoom_ = RoomNo;
    roomLockHeld_ = false;
    if (settingError_.empty() && !platform::IsServerConnectionString(ConnectionString)) {
        roomLockHeld_ = true;
        return result;
    }
    try {
        TDbSession& session = Session();
        const int wait = std::max(1, RoomLockWaitMs - static_cast<int>(waited.count()));
        const std::string lockWait = std::to_string(wait);
        const std::string statementWait = std::to_string(wait + 1000);
        const int key = RoomKey(RoomNo);
        session.Run(
            [&](soci::session& sql) {
                // The server's lock queue serves waiters in arrival order; its
                // wait is bounded by lock_timeout, set for this one transaction.
                soci::transaction transaction(sql);
                sql << "select set_config('lock_timeout', :LockWait, true), "
                       "set_config('statement_timeout', :StatementWait, true)",
                    soci::use(lockWait, "LockWait"), soci::use(statementWait, "StatementWait");
                sql << "select pg_advisory_lock(:Space, :Key)", soci::use(RoomLockSpace, "Space"),
                    soci::use(key, "Key");
                transaction.commit();
            },
            wait + 1000 + TDbSession::DeadlineMarginMs);
        roomLockHeld_ = true;
        lockSession_ = sessions_;
    } catch (const platform::EDatabaseError& e) {
        roomLocked_ = false;
        result.store_ = nullptr;
        rooms_->Give(RoomNo);
        if (e.State() != LockNotAvailable) {
            // The server is out of reach: nothing may be written for the room.
            throw;
        }
        result.timedOut_ = true;
    } catch (...) {
        roomLocked_ = false;
        result.store_ = nullptr;
        rooms_->Give(RoomNo);
        throw;
    }
    return result;
}

void TDoorlockRecordManager::UnlockRoom(const std::string& RoomNo, TOperationNotes& notes) {
    {
        std::lock_guard lock(mutex_);
        if (roomLocked_ && lockedRoom_ == RoomNo && roomLockHeld_ &&
            platform::IsServerConnectionString(ConnectionString) && SessionAlive()) {
            const int key = RoomKey(RoomNo);
            try {
                session_->Run([&](soci::session& sql) {
                    sql << "select pg_advisory_unlock(:Space, :Key)", soci::use(RoomLockSpace, "Space"),
                        soci::use(key, "Key");
                });
            } catch (const std::exception& e) {
                notes.Log(e.what());
                // Ending the session releases every lock it holds; the next
                // operation opens a new one.
                session_.reset();
            }
        }
        roomLocked_ = false;
        roomLockHeld_ = false;
        lockedRoom_.clear();
    }
    // Only once the server let go: another encoder takes the room there next.
    rooms_->Give(RoomNo);
}

void TDoorlockRecordManager::CheckRoomWritable(const std::string& RoomNo) const {
    if (!roomLocked_ || lockedRoom_ != RoomNo || !platform::IsServerConnectionString(ConnectionString)) {
        return;
    }
    if (!roomLockHeld_) {
        throw platform::EDatabaseError("Room " + RoomNo +
                                       " could not be locked across desks; its last check-in time is not "
                                       "written.");
    }
    if (!SessionAlive()) {
        throw platform::EDatabaseError("Room " + RoomNo +
                                       ": the lock across desks was lost with the database connection; its "
                                       "last check-in time is not written.");
    }
}

platform::TDateTime TDoorlockRecordManager::SelectLastCheckInTime(const std::string& RoomNo) {
    TDbSession& session = Session();
    return session.Run(
        [&](soci::session& sql) { return ::SelectLastCheckInTime(sql, session.Kind(), RoomNo); });
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    CheckRoomWritable(RoomNo);
    TDbSession& session = Session();
    session.Run([&](soci::session& sql) { ::InsertRoom(sql, session.Kind(), RoomNo, LastCheckInTime); });
}

int TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, platform::TDateTime LastCheckInTime) {
    CheckRoomWritable(RoomNo);
    TDbSession& session = Session();
    return session.Run(
        [&](soci::session& sql) { return ::UpdateRoom(sql, session.Kind(), RoomNo, LastCheckInTime); });
}

void TDoorlockRecordManager::InsertIssueCardRecord(const TIssueCardRecord& record) {
    TDbSession& session = Session();
    session.Run(
        [&](soci::session& sql) { ::InsertIssueCardRecord(sql, session.Kind(), record, Workstation); });
}

platform::TDateTime TDoorlockRecordManager::GetLastCheckInTime(TOperationNotes& notes,
                                                               const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    try {
        return SelectLastCheckInTime(RoomNo);
    } catch (const std::exception& e) {
        Fail(notes, e);
        return 0;
    }
}

bool TDoorlockRecordManager::AddRoom(TOperationNotes& notes, const std::string& RoomNo,
                                     platform::TDateTime LastCheckInTime) {
    std::lock_guard lock(mutex_);
    return AddRoomLocked(notes, RoomNo, LastCheckInTime);
}

bool TDoorlockRecordManager::AddRoomLocked(TOperationNotes& notes, const std::string& RoomNo,
                                           platform::TDateTime LastCheckInTime) {
    try {
        InsertRoom(RoomNo, LastCheckInTime);
        notes.Log("新建房间", RoomNo);
        return true;
    } catch (const std::exception& e) {
        Fail(notes, e);
        return false;
    }
}

bool TDoorlockRecordManager::UpdateLastCheckInTime(TOperationNotes& notes, const std::string& RoomNo,
                                                   platform::TDateTime LastCheckInTime) {
    std::lock_guard lock(mutex_);
    int rowsAffected = 0;
    try {
        rowsAffected = UpdateRoom(RoomNo, LastCheckInTime);
    } catch (const std::exception& e) {
        Fail(notes, e);
        return false;
    }
    if (rowsAffected == 0) {
        AddRoomLocked(notes, RoomNo, LastCheckInTime);
    }
    return true;
}

bool TDoorlockRecordManager::AddIssueCardRecord(TOperationNotes& notes, const std::string& RegisterId,
                                                const std::string& CardNo, const std::string& RoomNo,
                                                int32_t CardType, platform::TDateTime LastCheckInTime,
                                                platform::TDateTime CheckInTime,
                                                platform::TDateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName,
                                                platform::TDateTime OpratingTime) {
    std::lock_guard lock(mutex_);
    try {
        InsertIssueCardRecord({RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,
                               CheckOutTime, IsCopy, GuestName, OpratingTime, ""});
        return true;
    } catch (const std::exception& e) {
        Fail(notes, e);
        return false;
    }
}

platform::TDateTime TDoorlockRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard lock(mutex_);
    return SelectLastCheckInTime(RoomNo);
}

void TDoorlockRecordManager::CheckWritable() {
    std::lock_guard lock(mutex_);
    TDbSession& session = Session();
    session.Run([&](soci::session& sql) {
        if (journal_) {
            // A store made before the journal would fail the commit after
            // the card is written.
            int rows = 0;
            sql << "select count(*) from T_CardJournal where 1 = 0", soci::into(rows);
        }
        if (session.Kind() == TDbSession::TKind::File) {
            // The write lock can be had now; nothing is held afterwards.
            sql << "begin immediate";
            sql << "rollback";
            return;
        }
        std::string readOnly;
        sql << "select current_setting('transaction_read_only')", soci::into(readOnly);
        if (readOnly != "off") {
            // Left, so that the next session finds the host that takes writes.
            session.Abandon();
            throw platform::EDatabaseError("The database server takes no writes.");
        }
    });
}

bool TDoorlockRecordManager::CommitIssue(const std::string& RoomNo,
                                         const platform::TDateTime* LastCheckInTime,
                                         const TIssueCardRecord* record, const TCardJournalEntry* journal) {
    std::lock_guard lock(mutex_);
    if (LastCheckInTime != nullptr) {
        CheckRoomWritable(RoomNo);
    }
    bool added = false;
    TDbSession& session = Session();
    session.Run([&](soci::session& sql) {
        soci::transaction transaction(sql);
        if (LastCheckInTime != nullptr && ::UpdateRoom(sql, session.Kind(), RoomNo, *LastCheckInTime) == 0) {
            ::InsertRoom(sql, session.Kind(), RoomNo, *LastCheckInTime);
            added = true;
        }
        if (record != nullptr) {
            ::InsertIssueCardRecord(sql, session.Kind(), *record, Workstation);
        }
        if (journal != nullptr) {
            InsertCardJournalEntry(sql, session.Kind(), *journal);
        }
        // Nothing of it may land in a file removed or replaced meanwhile.
        session.CheckUsable();
        transaction.commit();
    });
    return added;
}

void TDoorlockRecordManager::StartJournal(TCardJournalWriter& journal) {
    journal_ = &journal;
    journal_->PruneDaily();
}

void TDoorlockRecordManager::AddJournalEntry(const TCardJournalEntry& entry) {
    std::lock_guard lock(mutex_);
    TDbSession& session = Session();
    session.Run([&](soci::session& sql) {
        soci::transaction transaction(sql);
        InsertCardJournalEntry(sql, session.Kind(), entry);
        session.CheckUsable();
        transaction.commit();
    });
}

void TDoorlockRecordManager::AddJournalEntryLater(TCardJournalEntry entry) {
    if (journal_) {
        journal_->Add(std::move(entry));
    }
}

std::vector<TCardJournalEntry> TDoorlockRecordManager::ReadJournal(const TCardJournalFilter& filter) {
    std::lock_guard lock(mutex_);
    TDbSession& session = Session();
    return session.Run([&](soci::session& sql) { return SelectCardJournal(sql, session.Kind(), filter); });
}

void TDoorlockRecordManager::FlushJournal() {
    if (journal_) {
        journal_->Flush();
    }
}

std::string TDoorlockRecordManager::Execute(const std::string& text) {
    std::lock_guard lock(mutex_);
    TDbSession& session = Session();
    return session.Run([&](soci::session& sql) {
        std::string value;
        soci::indicator indicator = soci::i_null;
        soci::statement statement(sql);
        statement.exchange(soci::into(value, indicator));
        platform::PrepareOnce(statement, text);
        statement.execute(true);
        return indicator == soci::i_ok ? value : std::string();
    });
}
