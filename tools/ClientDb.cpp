// clientdb PATH|URI: creates the card record database that Strevan expects:
// Client.mdb beside it, or the tables in a PostgreSQL database that several
// desks share. Tables already there are left as they are; a file that is not
// such a database, or tables of these names with other columns, are refused
// and nothing is changed.
//
// clientdb copy [--workstation NAME] FROM TO: moves a desk's records into
// another store (normally its Client.mdb into the shared server): per room
// the newest last check-in time wins, and each issue record is added once,
// so running it again adds nothing.

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BuildConfig.h"
#include "platform/db/Database.h"
#include "platform/ini/NewFileMode.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitUsage = 1;
constexpr int ExitRefused = 2;

// Runs work between begin and commit; whatever it throws rolls it all back.
template <class TWork> void InTransaction(platform::TDbQuery& q, TWork work) {
    q.SetSql("begin");
    q.ExecSQL();
    try {
        work();
        q.SetSql("commit");
        q.ExecSQL();
    } catch (...) {
        q.SetSql("rollback");
        try {
            q.ExecSQL();
        } catch (const std::exception&) {
            // The session is gone, and with it the transaction.
        }
        throw;
    }
}

struct TTable {
    const char* name;
    std::vector<const char*> columns;
};

const TTable Tables[] = {
    {"T_Room", {"RoomNo", "LastCheckInTime"}},
    {"T_IssueCardRecord",
     {"RegisterId", "CardNo", "RoomNo", "CardType", "LastCheckInTime", "CheckInTime", "CheckOutTime",
      "IsCopy", "GuestName", "OpratingTime"}},
};

const char* const Schema = "CREATE TABLE T_Room(\n"
                           "  RowId INTEGER PRIMARY KEY,\n"
                           "  RoomNo TEXT,\n"
                           "  LastCheckInTime REAL\n"
                           ");\n"
                           "CREATE INDEX IX_Room_RoomNo ON T_Room(RoomNo);\n"
                           "CREATE TABLE T_IssueCardRecord(\n"
                           "  RowId INTEGER PRIMARY KEY,\n"
                           "  RegisterId TEXT,\n"
                           "  CardNo TEXT,\n"
                           "  RoomNo TEXT,\n"
                           "  CardType INTEGER,\n"
                           "  LastCheckInTime REAL,\n"
                           "  CheckInTime REAL,\n"
                           "  CheckOutTime REAL,\n"
                           "  IsCopy INTEGER,\n"
                           "  GuestName TEXT,\n"
                           "  OpratingTime REAL\n"
                           ");\n";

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

    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }

    bool HasColumn(const char* table, const char* column) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + table +
                                "') WHERE name = ?1 "
                                "COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        sqlite3_bind_text(stmt, 1, column, -1, SQLITE_STATIC);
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

// An existing file is fine only when it is a database holding both tables.
void CheckExisting(const std::string& path, const struct stat& info) {
    const std::string refusal =
        path +
        " exists and is not a card record database (tables T_Room and T_IssueCardRecord); nothing changed.";
    if (!S_ISREG(info.st_mode) || !StartsLikeSqlite(path)) {
        throw TRefused(refusal);
    }
    try {
        // Read-write (never create) so that closing as the last connection
        // removes the write-ahead files again; nothing is written.
        TDb db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        for (const TTable& table : Tables) {
            for (const char* column : table.columns) {
                if (!db.HasColumn(table.name, column)) {
                    throw TRefused(refusal);
                }
            }
        }
    } catch (const TRefused&) {
        throw;
    } catch (const std::exception& e) {
        throw TRefused(path + ": " + e.what() + "; nothing changed.");
    }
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
        db.Exec(Schema);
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

// Unquoted names, as the store's statements use them; the server folds them
// to lower case.
const char* const ServerSchema[] = {
    "create table T_Room(\n"
    "  RowId bigserial primary key,\n"
    "  RoomNo text,\n"
    "  LastCheckInTime timestamp(3) without time zone\n"
    ")",
    "create index IX_Room_RoomNo on T_Room(RoomNo)",
    "create table T_IssueCardRecord(\n"
    "  RowId bigserial primary key,\n"
    "  RegisterId text,\n"
    "  CardNo text,\n"
    "  RoomNo text,\n"
    "  CardType integer,\n"
    "  LastCheckInTime timestamp(3) without time zone,\n"
    "  CheckInTime timestamp(3) without time zone,\n"
    "  CheckOutTime timestamp(3) without time zone,\n"
    "  IsCopy boolean,\n"
    "  GuestName text,\n"
    "  OpratingTime timestamp(3) without time zone,\n"
    "  Workstation text\n"
    ")",
    "create index IX_IssueCardRecord_RoomNo on T_IssueCardRecord(RoomNo)",
};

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

// Creates what is missing of the two tables on the server, in one
// transaction; refuses tables of these names that lack a column.
void CreateOnServer(platform::TDbConnection& db) {
    platform::TDbQuery q(db);
    q.SetSql(
        "select table_name, column_name from information_schema.columns "
        "where table_schema = current_schema() and lower(table_name) in ('t_room', 't_issuecardrecord')");
    q.Open();
    std::map<std::string, std::vector<std::string>> found;
    for (; !q.Eof(); q.Next()) {
        std::string table = q.FieldAsString("table_name");
        for (char& c : table) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        found[table].push_back(q.FieldAsString("column_name"));
    }
    std::vector<TTable> tables(std::begin(Tables), std::end(Tables));
    tables[1].columns.push_back("Workstation");
    bool missing = false;
    for (const TTable& table : tables) {
        std::string key = table.name;
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto it = found.find(key);
        if (it == found.end()) {
            missing = true;
            continue;
        }
        for (const char* column : table.columns) {
            bool has = false;
            for (const std::string& name : it->second) {
                has = has || SameName(name, column);
            }
            if (!has) {
                throw TRefused(std::string("The database holds a table ") + table.name +
                               " without the column " + column + "; nothing changed.");
            }
        }
    }
    if (!missing) {
        std::cout << "The database already holds the tables T_Room and T_IssueCardRecord; nothing changed.\n";
        return;
    }
    InTransaction(q, [&] {
        for (std::size_t i = 0; i < std::size(ServerSchema); ++i) {
            const bool room = i < 2;
            if (found.count(room ? "t_room" : "t_issuecardrecord") == 0) {
                q.SetSql(ServerSchema[i]);
                q.ExecSQL();
            }
        }
    });
    std::cout << "Created the tables T_Room and T_IssueCardRecord in the database.\n";
}

// A file is made when missing; a server database gets its missing tables.
void Prepare(const std::string& target) {
    if (platform::IsServerConnectionString(target)) {
        platform::TDbConnection db;
        db.SetConnectionString(target);
        db.Open();
        CreateOnServer(db);
        return;
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        CheckExisting(target, info);
        std::cout << target << " already holds the tables T_Room and T_IssueCardRecord; nothing changed.\n";
        return;
    }
    if (errno != ENOENT) {
        throw TRefused("Cannot examine " + target + ": " + std::strerror(errno));
    }
    Create(target);
    std::cout << "Created " << target << " with the tables T_Room and T_IssueCardRecord.\n";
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
    int32_t CardType = 0;
    double LastCheckInTime = 0, CheckInTime = 0, CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    double OpratingTime = 0;
};

void Copy(const std::string& from, const std::string& to, const std::string& workstation) {
    if (!platform::IsServerConnectionString(from)) {
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            throw TRefused("Cannot find " + from + "; nothing changed.");
        }
        CheckExisting(from, info);
    }
    platform::TDbConnection source;
    source.SetConnectionString(ConnectionStringOf(from));
    platform::TDbQuery read(source);
    // Per room the newest time; rooms without one have nothing to give.
    std::map<std::string, double> rooms;
    read.SetSql("select RoomNo, LastCheckInTime from T_Room");
    read.Open();
    for (; !read.Eof(); read.Next()) {
        const double time = read.FieldAsDateTime("LastCheckInTime");
        const std::string room = read.FieldAsString("RoomNo");
        if (time != 0 && (rooms.count(room) == 0 || rooms[room] < time)) {
            rooms[room] = time;
        }
    }
    std::vector<TIssueRecord> records;
    read.SetSql(
        "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, "
        "GuestName, OpratingTime from T_IssueCardRecord order by OpratingTime");
    read.Open();
    for (; !read.Eof(); read.Next()) {
        TIssueRecord r;
        r.RegisterId = read.FieldAsString("RegisterId");
        r.CardNo = read.FieldAsString("CardNo");
        r.RoomNo = read.FieldAsString("RoomNo");
        r.CardType = static_cast<int32_t>(read.FieldAsInteger("CardType"));
        r.LastCheckInTime = read.FieldAsDateTime("LastCheckInTime");
        r.CheckInTime = read.FieldAsDateTime("CheckInTime");
        r.CheckOutTime = read.FieldAsDateTime("CheckOutTime");
        r.IsCopy = read.FieldAsBoolean("IsCopy");
        r.GuestName = read.FieldAsString("GuestName");
        r.OpratingTime = read.FieldAsDateTime("OpratingTime");
        records.push_back(std::move(r));
    }
    read.Close();
    source.Close();

    Prepare(to);
    platform::TDbConnection target;
    target.SetConnectionString(ConnectionStringOf(to));
    const bool shared = target.Kind() == platform::TDbConnection::TKind::Server;
    platform::TDbQuery q(target);
    int roomsAdded = 0, roomsChanged = 0, recordsAdded = 0;
    InTransaction(q, [&] {
        for (const auto& [room, time] : rooms) {
            // A newer time already there (another desk's card) stays.
            q.SetSql("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo and "
                     "(LastCheckInTime is null or LastCheckInTime < :LastCheckInTime)");
            q.SetString("RoomNo", room);
            q.SetDateTime("LastCheckInTime", time);
            roomsChanged += q.ExecSQL() > 0 ? 1 : 0;
            q.SetSql("insert into T_Room(RoomNo, LastCheckInTime) select :RoomNo, :LastCheckInTime "
                     "where not exists (select 1 from T_Room where RoomNo=:RoomNo)");
            q.SetString("RoomNo", room);
            q.SetDateTime("LastCheckInTime", time);
            roomsAdded += q.ExecSQL();
        }
        for (const TIssueRecord& r : records) {
            // A record counts as there when every column the desk wrote matches.
            q.SetSql(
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
                "OpratingTime=:OpratingTime)");
            q.SetString("RegisterId", r.RegisterId);
            q.SetString("CardNo", r.CardNo);
            q.SetString("RoomNo", r.RoomNo);
            q.SetInteger("CardType", r.CardType);
            q.SetDateTime("LastCheckInTime", r.LastCheckInTime);
            q.SetDateTime("CheckInTime", r.CheckInTime);
            q.SetDateTime("CheckOutTime", r.CheckOutTime);
            q.SetBoolean("IsCopy", r.IsCopy);
            q.SetString("GuestName", r.GuestName);
            q.SetDateTime("OpratingTime", r.OpratingTime);
            if (shared) {
                q.SetString("Workstation", workstation);
            }
            recordsAdded += q.ExecSQL();
        }
    });
    std::cout << "Copied " << rooms.size() << " rooms (" << roomsAdded << " added, " << roomsChanged
              << " given a newer last check-in time) and " << records.size() << " issue records ("
              << recordsAdded << " added, " << records.size() - static_cast<std::size_t>(recordsAdded)
              << " already there).\n";
}

int Usage(std::ostream& out, int code) {
    out << "Usage: clientdb PATH|URI\n"
           "       clientdb copy [--workstation NAME] FROM TO\n"
           "       clientdb --help | --version\n"
           "Creates the card record database: the file PATH (normally Client.mdb beside\n"
           "strevan), or the tables in the PostgreSQL database of URI (postgresql://...).\n"
           "Tables T_Room and T_IssueCardRecord already there are left unchanged; any\n"
           "other existing file, or tables of these names with other columns, are refused.\n"
           "copy moves the records of FROM into TO (each a PATH or a URI; TO is created as\n"
           "above): per room the newest last check-in time wins, and each issue record is\n"
           "added once. On a server the copied records name the desk NAME (default: this\n"
           "host's name). A URI never holds the password: use ~/.pgpass or PGPASSFILE.\n";
    return code;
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
