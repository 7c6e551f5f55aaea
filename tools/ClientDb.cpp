// clientdb PATH|URI: creates the card record database that Strevan expects:
// Client.mdb beside it, or the tables in a PostgreSQL database that several
// desks share. Tables already there are left as they are; a file that is not
// such a database, or tables of these names with other columns, are refused
// and nothing is changed.
//
// clientdb upgrade PATH|URI: adds the tables that came later (the card
// journal) to a store made before them; nothing else is touched.
//
// clientdb copy [--workstation NAME] FROM TO: moves a desk's records into
// another store (normally its Client.mdb into the shared server): per room
// the newest last check-in time wins, and each issue record is added once,
// so running it again adds nothing.
//
// clientdb journal PATH|URI [--room R] [--since yyyy-mm-dd] [--until
// yyyy-mm-dd] [--csv]: prints the card journal's rows, newest first.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BuildConfig.h"
#include "doorlock/CardJournalUnit.h"
#include "doorlock/StoreSchema.h"
#include "platform/datetime/DateTime.h"
#include "platform/db/DbDateTime.h"
#include "platform/db/DbSession.h"
#include "platform/ini/NewFileMode.h"
#include "platform/text/ConvertError.h"
#include "platform/text/Csv.h"
#include "platform/text/TextUtils.h"
#include "platform/text/WellFormedUtf8.h"

namespace {

using platform::TDbDateTime;
using platform::TDbSession;
using storeschema::TBackend;
using storeschema::TTable;

constexpr int ExitOk = 0;
constexpr int ExitUsage = 1;
constexpr int ExitRefused = 2;

// The store's own bound on every wait.
constexpr int TimeoutMs = 5000;

// Runs work between begin and commit, each statement in its own time bound;
// whatever it throws rolls it all back.
template <class TWork> void InTransaction(TDbSession& session, TWork work) {
    std::optional<soci::transaction> transaction;
    session.Run([&](soci::session& sql) { transaction.emplace(sql); });
    try {
        work();
        session.CheckUsable();
        session.Run([&](soci::session&) { transaction->commit(); });
    } catch (...) {
        try {
            session.Run([&](soci::session&) { transaction.reset(); });
        } catch (const std::exception&) {
            // The session is gone, and with it the transaction.
        }
        throw;
    }
}

class TRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDb {
public:
    TDb(const std::string& path, int flags) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error(message);
        }
    }
    ~TDb() { Close(); }
    TDb(const TDb&) = delete;
    TDb& operator=(const TDb&) = delete;

    void Exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }

    bool HasTable(const std::string& table) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(
                db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", -1,
                &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return rc == SQLITE_ROW;
    }

    bool HasColumn(const std::string& table, const std::string& column) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT 1 FROM pragma_table_info('" + table +
                                "') WHERE name = ?1 "
                                "COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        sqlite3_bind_text(stmt, 1, column.c_str(), -1, SQLITE_STATIC);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return rc == SQLITE_ROW;
    }

    void Close() {
        if (db_ && sqlite3_close(db_) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

bool StartsLikeSqlite(const std::string& path) {
    static const char Header[16] = "SQLite format 3";
    char head[16] = {};
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        return false;
    }
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, Header, sizeof head) == 0;
}

// The names of tables as a sentence: "T_Room, T_IssueCardRecord and T_CardJournal".
std::string Named(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// "the table T_CardJournal", "the tables T_Room and T_IssueCardRecord".
std::string TheTables(const std::vector<std::string>& names) {
    return (names.size() == 1 ? "the table " : "the tables ") + Named(names);
}

std::vector<std::string> TableNames(TBackend backend, bool required) {
    std::vector<std::string> names;
    for (const TTable& table : storeschema::Tables(backend)) {
        if (table.Required || !required) {
            names.push_back(table.Name);
        }
    }
    return names;
}

// An existing file is fine only when it is a database holding the tables a
// store has always had (a table that came later may be missing, but when it
// is there it has its columns). The tables it lacks.
std::vector<std::string> CheckExisting(const std::string& path, const struct stat& info) {
    const std::string refusal = path + " exists and is not a card record database (tables " +
                                Named(TableNames(TBackend::File, true)) + "); nothing changed.";
    if (!S_ISREG(info.st_mode) || !StartsLikeSqlite(path)) {
        throw TRefused(refusal);
    }
    std::vector<std::string> missing;
    try {
        // Read-write (never create) so that closing as the last connection
        // removes the write-ahead files again; nothing is written.
        TDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        for (const TTable& table : storeschema::Tables(TBackend::File)) {
            if (!table.Required && !db.HasTable(table.Name)) {
                missing.push_back(table.Name);
                continue;
            }
            for (const std::string& column : table.Columns) {
                if (!db.HasColumn(table.Name, column)) {
                    throw TRefused(table.Required
                                       ? refusal
                                       : path + " holds a table " + table.Name + " without the column " +
                                             column + "; nothing changed.");
                }
            }
        }
    } catch (const TRefused&) {
        throw;
    } catch (const std::exception& e) {
        throw TRefused(path + ": " + e.what() + "; nothing changed.");
    }
    return missing;
}

void RemoveDatabaseFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        ::unlink((path + suffix).c_str());
    }
}

// Builds the database under a temporary name beside the target and links it
// into place only if the name is still free, so a file that appears
// meanwhile is never overwritten and no half-made database is ever seen.
void Create(const std::string& path) {
    std::string temp = path + ".new-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
    }
    // Guest names are not for every user of the machine: the mode Strevan
    // gives its own files (main has let the group's bits through the umask).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, platform::NewFileMode(path) & ~mask);
    ::close(fd);
    try {
        // Opened by the name just made; a link put in its place meanwhile
        // is not followed.
        TDb db(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        db.Exec("PRAGMA journal_mode=WAL");
        db.Exec("PRAGMA synchronous=FULL");
        db.Exec("BEGIN");
        for (const TTable& table : storeschema::Tables(TBackend::File)) {
            for (const std::string& statement : table.Create) {
                db.Exec(statement);
            }
        }
        db.Exec("COMMIT");
        db.Close();
    } catch (const std::exception& e) {
        RemoveDatabaseFiles(temp);
        throw std::runtime_error("Cannot create " + path + ": " + e.what());
    }
    if (::link(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        RemoveDatabaseFiles(temp);
        if (error == EEXIST) {
            throw TRefused(path + " appeared while it was being created; nothing changed.");
        }
        throw std::runtime_error("Cannot create " + path + ": " + std::strerror(error));
    }
    RemoveDatabaseFiles(temp);
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// What a server database holds of the store's tables: their columns by
// table, the names in lower case.
std::map<std::string, std::vector<std::string>> ServerColumns(TDbSession& db) {
    std::map<std::string, std::vector<std::string>> found;
    db.Run([&](soci::session& sql) {
        std::string table, column;
        soci::statement statement(sql);
        statement.exchange(soci::into(table));
        statement.exchange(soci::into(column));
        platform::PrepareOnce(statement, "select table_name, column_name from information_schema.columns "
                                         "where table_schema = current_schema() and lower(table_name) in "
                                         "('t_room', 't_issuecardrecord', 't_cardjournal')");
        statement.execute();
        while (statement.fetch()) {
            found[Lowered(table)].push_back(column);
        }
    });
    return found;
}

// Creates what is missing of the tables on the server, in one transaction
// (upgrading: only the tables that came later, the others must be there);
// refuses tables of these names that lack a column.
void CreateOnServer(TDbSession& db, bool upgrading) {
    const std::map<std::string, std::vector<std::string>> found = ServerColumns(db);
    const std::vector<TTable>& tables = storeschema::Tables(TBackend::Server);
    std::vector<std::string> missing;
    for (const TTable& table : tables) {
        const auto it = found.find(Lowered(table.Name));
        if (it == found.end()) {
            if (upgrading && table.Required) {
                throw TRefused("The database holds no table " + table.Name +
                               "; it is no card record store to upgrade (clientdb URI makes one); nothing "
                               "changed.");
            }
            missing.push_back(table.Name);
            continue;
        }
        for (const std::string& column : table.Columns) {
            bool has = false;
            for (const std::string& name : it->second) {
                has = has || SameName(name, column);
            }
            if (!has) {
                throw TRefused("The database holds a table " + table.Name + " without the column " + column +
                               "; nothing changed.");
            }
        }
    }
    if (missing.empty()) {
        std::cout << "The database already holds the tables " << Named(TableNames(TBackend::Server, false))
                  << "; nothing changed.\n";
        return;
    }
    InTransaction(db, [&] {
        for (const TTable& table : tables) {
            if (found.count(Lowered(table.Name)) != 0) {
                continue;
            }
            for (const std::string& statement : table.Create) {
                db.Run([&](soci::session& sql) { sql << statement; });
            }
        }
    });
    std::cout << (upgrading ? "Added " : "Created ") << TheTables(missing)
              << (upgrading ? " to the database.\n" : " in the database.\n");
}

// The hint for a store made before the tables that came later.
void SayUpgrade(const std::string& target, const std::vector<std::string>& missing) {
    if (!missing.empty()) {
        std::cout << target << " lacks what came later (" << TheTables(missing) << "); clientdb upgrade "
                  << target << " adds it.\n";
    }
}

// A file is made when missing; a server database gets its missing tables.
void Prepare(const std::string& target) {
    if (platform::IsServerConnectionString(target)) {
        TDbSession db(target, TimeoutMs);
        CreateOnServer(db, false);
        return;
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        const std::vector<std::string> missing = CheckExisting(target, info);
        std::cout << target << " already holds the tables " << Named(TableNames(TBackend::File, true))
                  << "; nothing changed.\n";
        SayUpgrade(target, missing);
        return;
    }
    if (errno != ENOENT) {
        throw TRefused("Cannot examine " + target + ": " + std::strerror(errno));
    }
    Create(target);
    std::cout << "Created " << target << " with the tables " << Named(TableNames(TBackend::File, false))
              << ".\n";
}

// Adds the tables that came later to a store made before them, in one
// transaction; nothing else is touched.
void Upgrade(const std::string& target) {
    if (platform::IsServerConnectionString(target)) {
        TDbSession db(target, TimeoutMs);
        CreateOnServer(db, true);
        return;
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        throw TRefused("Cannot find " + target + "; nothing changed.");
    }
    const std::vector<std::string> missing = CheckExisting(target, info);
    if (missing.empty()) {
        std::cout << target << " already holds the tables " << Named(TableNames(TBackend::File, false))
                  << "; nothing changed.\n";
        return;
    }
    try {
        TDb db(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        // Strevan may be running on it: its lock is waited for, as it waits.
        db.Exec("PRAGMA busy_timeout=" + std::to_string(TimeoutMs));
        db.Exec("BEGIN IMMEDIATE");
        try {
            for (const TTable& table : storeschema::Tables(TBackend::File)) {
                if (std::find(missing.begin(), missing.end(), table.Name) == missing.end()) {
                    continue;
                }
                for (const std::string& statement : table.Create) {
                    db.Exec(statement);
                }
            }
            db.Exec("COMMIT");
        } catch (...) {
            db.Exec("ROLLBACK");
            throw;
        }
        db.Close();
    } catch (const std::exception& e) {
        throw TRefused(target + ": " + e.what() + "; nothing changed.");
    }
    std::cout << "Added " << TheTables(missing) << " to " << target << ".\n";
}

std::string ConnectionStringOf(const std::string& target) {
    if (platform::IsServerConnectionString(target)) {
        return target;
    }
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + target +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

std::string HostName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

struct TIssueRecord {
    std::string RegisterId, CardNo, RoomNo;
    int CardType = 0;
    double LastCheckInTime = 0, CheckInTime = 0, CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    double OpratingTime = 0;
};

// A text column as text, NULL as empty.
struct TText {
    std::string value;
    soci::indicator indicator = soci::i_null;
    std::string Value() const { return indicator == soci::i_ok ? value : std::string(); }
};

// A Boolean as either back end gives it: a number on a file, "t" or "f" on a
// server.
bool IsTrue(const TText& flag) {
    const std::string text = flag.Value();
    return text == "t" || std::strtoll(text.c_str(), nullptr, 10) != 0;
}

void Copy(const std::string& from, const std::string& to, const std::string& workstation) {
    if (!platform::IsServerConnectionString(from)) {
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            throw TRefused("Cannot find " + from + "; nothing changed.");
        }
        CheckExisting(from, info);
    }
    // Per room the newest time; rooms without one have nothing to give.
    std::map<std::string, double> rooms;
    std::vector<TIssueRecord> records;
    {
        TDbSession source(ConnectionStringOf(from), TimeoutMs);
        source.Run([&](soci::session& sql) {
            TText room;
            TDbDateTime time(source.Kind());
            soci::statement statement(sql);
            statement.exchange(soci::into(room.value, room.indicator));
            time.Into(statement);
            platform::PrepareOnce(statement, "select RoomNo, LastCheckInTime from T_Room");
            statement.execute();
            while (statement.fetch()) {
                const double value = time.Value();
                const std::string name = room.Value();
                if (value != 0 && (rooms.count(name) == 0 || rooms[name] < value)) {
                    rooms[name] = value;
                }
            }
        });
        source.Run([&](soci::session& sql) {
            TText registerId, cardNo, room, isCopy, guest;
            int cardType = 0;
            soci::indicator cardTypeIndicator = soci::i_null;
            TDbDateTime last(source.Kind()), checkIn(source.Kind()), checkOut(source.Kind()),
                operating(source.Kind());
            soci::statement statement(sql);
            statement.exchange(soci::into(registerId.value, registerId.indicator));
            statement.exchange(soci::into(cardNo.value, cardNo.indicator));
            statement.exchange(soci::into(room.value, room.indicator));
            statement.exchange(soci::into(cardType, cardTypeIndicator));
            last.Into(statement);
            checkIn.Into(statement);
            checkOut.Into(statement);
            statement.exchange(soci::into(isCopy.value, isCopy.indicator));
            statement.exchange(soci::into(guest.value, guest.indicator));
            operating.Into(statement);
            platform::PrepareOnce(
                statement, "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                           "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord "
                           "order by OpratingTime");
            statement.execute();
            while (statement.fetch()) {
                records.push_back({registerId.Value(), cardNo.Value(), room.Value(),
                                   cardTypeIndicator == soci::i_ok ? cardType : 0, last.Value(),
                                   checkIn.Value(), checkOut.Value(), IsTrue(isCopy), guest.Value(),
                                   operating.Value()});
            }
        });
    }

    Prepare(to);
    TDbSession target(ConnectionStringOf(to), TimeoutMs);
    const TDbSession::TKind kind = target.Kind();
    const bool shared = kind == TDbSession::TKind::Server;
    int roomsAdded = 0, roomsChanged = 0, recordsAdded = 0;
    // The statement's rows affected, run in its own time bound.
    const auto run = [&](const std::string& text, const auto& bind) {
        return target.Run([&](soci::session& sql) {
            soci::statement statement(sql);
            bind(statement);
            platform::PrepareOnce(statement, text);
            statement.execute(true);
            return static_cast<int>(statement.get_affected_rows());
        });
    };
    InTransaction(target, [&] {
        for (const auto& [room, time] : rooms) {
            const std::string name = platform::WellFormedUtf8(room);
            TDbDateTime last(kind, time);
            const auto bind = [&](soci::statement& statement) {
                statement.exchange(soci::use(name, "RoomNo"));
                last.Use(statement, "LastCheckInTime");
            };
            // A newer time already there (another desk's card) stays.
            roomsChanged += run("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo and "
                                "(LastCheckInTime is null or LastCheckInTime < :LastCheckInTime)",
                                bind) > 0
                                ? 1
                                : 0;
            roomsAdded += run("insert into T_Room(RoomNo, LastCheckInTime) select :RoomNo, :LastCheckInTime "
                              "where not exists (select 1 from T_Room where RoomNo=:RoomNo)",
                              bind);
        }
        for (const TIssueRecord& r : records) {
            const std::string registerId = platform::WellFormedUtf8(r.RegisterId);
            const std::string cardNo = platform::WellFormedUtf8(r.CardNo);
            const std::string room = platform::WellFormedUtf8(r.RoomNo);
            const int isCopy = r.IsCopy ? 1 : 0;
            const std::string guest = platform::WellFormedUtf8(r.GuestName);
            const std::string desk = platform::WellFormedUtf8(workstation);
            TDbDateTime last(kind, r.LastCheckInTime), checkIn(kind, r.CheckInTime),
                checkOut(kind, r.CheckOutTime), operating(kind, r.OpratingTime);
            // A record counts as there when every column the desk wrote matches.
            recordsAdded += run(
                std::string("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime") +
                    (shared ? ", Workstation" : "") +
                    ") select :RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime" +
                    (shared ? ", :Workstation" : "") +
                    " where not exists (select 1 from T_IssueCardRecord where RegisterId=:RegisterId and "
                    "CardNo=:CardNo and RoomNo=:RoomNo and CardType=:CardType and "
                    "LastCheckInTime=:LastCheckInTime and CheckInTime=:CheckInTime and "
                    "CheckOutTime=:CheckOutTime and IsCopy=:IsCopy and GuestName=:GuestName and "
                    "OpratingTime=:OpratingTime)",
                [&](soci::statement& statement) {
                    statement.exchange(soci::use(registerId, "RegisterId"));
                    statement.exchange(soci::use(cardNo, "CardNo"));
                    statement.exchange(soci::use(room, "RoomNo"));
                    statement.exchange(soci::use(r.CardType, "CardType"));
                    last.Use(statement, "LastCheckInTime");
                    checkIn.Use(statement, "CheckInTime");
                    checkOut.Use(statement, "CheckOutTime");
                    statement.exchange(soci::use(isCopy, "IsCopy"));
                    statement.exchange(soci::use(guest, "GuestName"));
                    operating.Use(statement, "OpratingTime");
                    if (shared) {
                        statement.exchange(soci::use(desk, "Workstation"));
                    }
                });
        }
    });
    std::cout << "Copied " << rooms.size() << " rooms (" << roomsAdded << " added, " << roomsChanged
              << " given a newer last check-in time) and " << records.size() << " issue records ("
              << recordsAdded << " added, " << records.size() - static_cast<std::size_t>(recordsAdded)
              << " already there).\n";
}

// A day of --since or --until: "yyyy-mm-dd" and nothing else.
platform::TDateTime Day(const std::string& option, const std::string& text) {
    int year = 0, month = 0, day = 0, used = 0;
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 &&
        used == 10 && text[4] == '-' && text[7] == '-') {
        try {
            return platform::EncodeDateTime(year, month, day);
        } catch (const platform::EConvertError&) {
            // Said below, as any other day that cannot be read.
        }
    }
    throw std::invalid_argument(option + " takes a day as yyyy-mm-dd, not '" + text + "'");
}

// A date-time as the journal's output gives it; empty for none.
std::string TimeText(platform::TDateTime value) {
    return value == 0 ? std::string() : platform::FormatLogStamp(value);
}

// The journal's rows the filter takes, newest first: with a line of
// column names, as comma-separated values, or one line a row with its
// fields between tabs (control characters escaped, so a row stays one line).
void PrintJournal(const std::string& store, const TCardJournalFilter& filter, bool csv) {
    if (!platform::IsServerConnectionString(store)) {
        struct stat info {};
        if (::lstat(store.c_str(), &info) != 0) {
            throw TRefused("Cannot find " + store + ".");
        }
        const std::vector<std::string> missing = CheckExisting(store, info);
        if (std::find(missing.begin(), missing.end(), "T_CardJournal") != missing.end()) {
            throw TRefused(store + " holds no card journal; clientdb upgrade " + store + " adds it.");
        }
    }
    TDbSession session(ConnectionStringOf(store), TimeoutMs);
    if (session.Kind() == TDbSession::TKind::Server && ServerColumns(session).count("t_cardjournal") == 0) {
        throw TRefused("The database holds no card journal; clientdb upgrade URI adds it.");
    }
    const std::vector<TCardJournalEntry> rows =
        session.Run([&](soci::session& sql) { return SelectCardJournal(sql, session.Kind(), filter); });
    const std::vector<std::string> names = {"OperationTime", "Workstation", "Encoder", "Interface", "Peer",
                                            "Operation",     "RoomNo",      "CardNo",  "CardStart", "CardEnd",
                                            "GuestName",     "ResultCode",  "Reason"};
    const auto print = [csv](const std::vector<std::string>& fields) {
        if (csv) {
            std::cout << platform::CsvRecord(fields);
            return;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::cout << (i > 0 ? "\t" : "") << platform::EscapeControls(fields[i]);
        }
        std::cout << '\n';
    };
    print(names);
    for (const TCardJournalEntry& r : rows) {
        print({TimeText(r.OperationTime), r.Workstation, r.Encoder, r.Interface, r.Peer, r.Operation,
               r.RoomNo, r.CardNo, TimeText(r.CardStart), TimeText(r.CardEnd), r.GuestName, r.ResultCode,
               r.Reason});
    }
}

// clientdb journal STORE [--room R] [--since yyyy-mm-dd] [--until yyyy-mm-dd] [--csv]
int Journal(const std::vector<std::string>& args);

int Usage(std::ostream& out, int code) {
    out << "Usage: clientdb PATH|URI\n"
           "       clientdb upgrade PATH|URI\n"
           "       clientdb copy [--workstation NAME] FROM TO\n"
           "       clientdb journal PATH|URI [--room R] [--since yyyy-mm-dd] [--until yyyy-mm-dd] [--csv]\n"
           "       clientdb --help | --version\n"
           "Creates the card record database: the file PATH (normally Client.mdb beside\n"
           "strevan), or the tables in the PostgreSQL database of URI (postgresql://...).\n"
           "Tables T_Room and T_IssueCardRecord already there are left unchanged; any\n"
           "other existing file, or tables of these names with other columns, are refused.\n"
           "upgrade adds the card journal (T_CardJournal) to a store made before it and\n"
           "touches nothing else.\n"
           "copy moves the records of FROM into TO (each a PATH or a URI; TO is created as\n"
           "above): per room the newest last check-in time wins, and each issue record is\n"
           "added once. On a server the copied records name the desk NAME (default: this\n"
           "host's name). A URI never holds the password: use ~/.pgpass or PGPASSFILE.\n"
           "journal prints the card journal, newest first: every card issued, read or\n"
           "erased, from which desk, encoder, interface and peer, and what became of it;\n"
           "only room R, from the day --since, up to and with the day --until; --csv\n"
           "gives comma-separated values.\n";
    return code;
}

int Journal(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty() || args[0].starts_with("--")) {
        return Usage(std::cerr, ExitUsage);
    }
    TCardJournalFilter filter;
    bool csv = false;
    try {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& option = args[i];
            if (option == "--csv") {
                csv = true;
                continue;
            }
            if (i + 1 >= args.size()) {
                return Usage(std::cerr, ExitUsage);
            }
            const std::string& value = args[++i];
            if (option == "--room") {
                filter.RoomNo = value;
            } else if (option == "--since") {
                filter.From = Day(option, value);
            } else if (option == "--until") {
                // Up to and with that day.
                filter.Before = Day(option, value) + 1;
            } else {
                return Usage(std::cerr, ExitUsage);
            }
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "clientdb: " << e.what() << '\n';
        return ExitUsage;
    }
    PrintJournal(args[0], filter, csv);
    return ExitOk;
}

bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && IsHelp(argv[1])) {
        return Usage(std::cout, ExitOk);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "clientdb " << buildconfig::Version << '\n';
        return ExitOk;
    }
    // What it makes in a directory a group shares (set-group-ID, as the
    // package's data directory) stays writable for the group, as Strevan's
    // own files there: the service and the window at the desk use them both.
    const mode_t mask = ::umask(0);
    ::umask(mask & ~static_cast<mode_t>(S_IRWXG));
    try {
        if (argc >= 2 && std::strcmp(argv[1], "journal") == 0) {
            return Journal(std::vector<std::string>(argv + 2, argv + argc));
        }
        if (argc >= 2 && std::strcmp(argv[1], "upgrade") == 0) {
            if (argc != 3 || argv[2][0] == '\0') {
                return Usage(std::cerr, ExitUsage);
            }
            Upgrade(argv[2]);
            return ExitOk;
        }
        if (argc >= 2 && std::strcmp(argv[1], "copy") == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            std::string workstation = HostName();
            if (args.size() >= 2 && args[0] == "--workstation") {
                workstation = args[1];
                args.erase(args.begin(), args.begin() + 2);
            }
            if (args.size() != 2 || args[0].empty() || args[1].empty()) {
                return Usage(std::cerr, ExitUsage);
            }
            Copy(args[0], args[1], workstation);
            return ExitOk;
        }
        if (argc != 2 || argv[1][0] == '\0') {
            return Usage(std::cerr, ExitUsage);
        }
        Prepare(argv[1]);
        return ExitOk;
    } catch (const TRefused& e) {
        std::cerr << "clientdb: " << e.what() << '\n';
        return ExitRefused;
    } catch (const std::exception& e) {
        std::cerr << "clientdb: " << e.what() << '\n';
        return ExitRefused;
    }
}
