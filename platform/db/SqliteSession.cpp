#include "platform/db/SqliteSession.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include "platform/db/Database.h"

namespace platform::db {

namespace {

// The value of "Data Source" in a "Key=Value;Key=Value" connection string,
// blanks around it dropped and optional quotes removed; empty when absent.
std::string DataSourceOf(std::string_view connection) {
    while (!connection.empty()) {
        const auto end = connection.find(';');
        const std::string_view item = connection.substr(0, end);
        connection = end == std::string_view::npos ? std::string_view() : connection.substr(end + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos || !SameText(TrimBlanks(item.substr(0, eq)), "Data Source")) {
            continue;
        }
        std::string_view value = TrimBlanks(item.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return "";
}

[[noreturn]] void Fail(sqlite3* db, int rc) {
    throw EDatabaseError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void Exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(db, rc);
    }
}

class TStatement {
public:
    TStatement(sqlite3* db, const std::string& sql) {
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail);
        if (rc != SQLITE_OK) {
            Fail(db, rc);
        }
        if (!stmt_) {
            throw EDatabaseError("The statement is empty.");
        }
        if (!TrimBlanks(tail ? std::string_view(tail) : std::string_view()).empty()) {
            // No destructor runs for an object whose constructor throws.
            sqlite3_finalize(stmt_);
            throw EDatabaseError("Only one statement may be run at a time.");
        }
    }
    ~TStatement() { sqlite3_finalize(stmt_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

void Bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<TParameter>& parameters) {
    std::vector<bool> used(parameters.size(), false);
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        const std::string name = raw ? raw + 1 : "";
        std::size_t k = 0;
        while (k < parameters.size() && !SameText(parameters[k].name, name)) {
            ++k;
        }
        if (k == parameters.size()) {
            throw EDatabaseError("No value given for parameter '" + name + "'.");
        }
        used[k] = true;
        const TValue& value = parameters[k].value;
        int bound = SQLITE_OK;
        if (const auto* text = std::get_if<std::string>(&value)) {
            bound =
                sqlite3_bind_text(stmt, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else if (const auto* number = std::get_if<int32_t>(&value)) {
            bound = sqlite3_bind_int(stmt, i, *number);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            bound = sqlite3_bind_int(stmt, i, *flag ? 1 : 0);
        } else if (const auto* time = std::get_if<TDateTime>(&value)) {
            bound = sqlite3_bind_double(stmt, i, *time);
        } else {
            bound = sqlite3_bind_null(stmt, i);
        }
        if (bound != SQLITE_OK) {
            Fail(db, bound);
        }
    }
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        if (!used[k]) {
            throw EDatabaseError("Parameter '" + parameters[k].name + "' not found.");
        }
    }
}

TCell CellOf(sqlite3_stmt* stmt, int index) {
    TCell cell;
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        cell.kind = TCell::Kind::Integer;
        cell.integer = sqlite3_column_int64(stmt, index);
        break;
    case SQLITE_FLOAT:
        cell.kind = TCell::Kind::Real;
        cell.real = sqlite3_column_double(stmt, index);
        break;
    case SQLITE_NULL:
        break;
    default: {
        cell.kind = TCell::Kind::Text;
        const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        cell.text.assign(raw ? raw : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        break;
    }
    }
    return cell;
}

} // namespace

TSqliteSession::TSqliteSession(const std::string& connectionString, int timeoutMs) {
    const std::string file = DataSourceOf(connectionString);
    if (file.empty()) {
        throw EDatabaseError("The connection string names no Data Source.");
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw EDatabaseError("Could not find database file '" + file + "'.");
    }
    if (!S_ISREG(info.st_mode)) {
        throw EDatabaseError("Database file '" + file + "' is not a file.");
    }
    // Read-write and never created: the file must be there already.
    const int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw EDatabaseError("Could not open database file '" + file + "': " + message);
    }
    try {
        // SQLite falls back to reading only when the file cannot be written;
        // such a connection would never write again, even once the file can
        // be written, so it counts as not opened and is tried again later.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            throw EDatabaseError("the file cannot be written");
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, timeoutMs);
        Exec(db_, "PRAGMA journal_mode=WAL");
        Exec(db_, "PRAGMA synchronous=FULL");
    } catch (const EDatabaseError& e) {
        sqlite3_close(db_);
        throw EDatabaseError("Could not open database file '" + file + "': " + e.what());
    }
    file_ = file;
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

TSqliteSession::~TSqliteSession() {
    sqlite3_close(db_);
}

bool TSqliteSession::Usable() const {
    struct stat info {};
    return ::stat(file_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

void TSqliteSession::CheckWritable() {
    if (!sqlite3_get_autocommit(db_)) {
        return; // inside a transaction that holds the write lock already
    }
    Exec(db_, "begin immediate");
    Exec(db_, "rollback");
}

TResult TSqliteSession::Run(const std::string& sql, const std::vector<TParameter>& parameters) {
    TStatement statement(db_, sql);
    sqlite3_stmt* stmt = statement.get();
    Bind(db_, stmt, parameters);
    TResult result;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        result.columns.emplace_back(sqlite3_column_name(stmt, i));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<TCell> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            row.push_back(CellOf(stmt, i));
        }
        result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        Fail(db_, rc);
    }
    result.rowsAffected = sqlite3_stmt_readonly(stmt) ? 0 : sqlite3_changes(db_);
    return result;
}

} // namespace platform::db
