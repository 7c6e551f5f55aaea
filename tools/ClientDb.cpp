// clientdb PATH: creates the card record database (Client.mdb) that Strevan
// expects beside it. An existing database with the tables is left as it is;
// any other existing file is refused and left untouched.

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BuildConfig.h"
#include "platform/ini/NewFileMode.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitUsage = 1;
constexpr int ExitRefused = 2;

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
        TDb db(path, SQLITE_OPEN_READWRITE);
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
    // Guest names are not for every user of the machine.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, platform::NewFileMode(path) & ~mask);
    ::close(fd);
    try {
        TDb db(temp, SQLITE_OPEN_READWRITE);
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

int Usage(std::ostream& out, int code) {
    out << "Usage: clientdb PATH\n"
           "       clientdb --help | --version\n"
           "Creates the card record database PATH (normally Client.mdb beside strevan)\n"
           "with the tables T_Room and T_IssueCardRecord. An existing database with\n"
           "those tables is left unchanged; any other existing file is refused.\n";
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return Usage(std::cout, ExitOk);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "clientdb " << buildconfig::Version << '\n';
        return ExitOk;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        return Usage(std::cerr, ExitUsage);
    }
    const std::string path = argv[1];
    try {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            CheckExisting(path, info);
            std::cout << path << " already holds the tables T_Room and T_IssueCardRecord; nothing changed.\n";
            return ExitOk;
        }
        if (errno != ENOENT) {
            throw TRefused("Cannot examine " + path + ": " + std::strerror(errno));
        }
        Create(path);
        std::cout << "Created " << path << " with the tables T_Room and T_IssueCardRecord.\n";
        return ExitOk;
    } catch (const std::exception& e) {
        std::cerr << "clientdb: " << e.what() << '\n';
        return ExitRefused;
    }
}
