#include "platform/db/Database.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <variant>
#include <vector>

namespace platform {

namespace {

constexpr int BusyTimeoutMs = 5000;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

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

// What a connection needs to see of its queries: it finalizes their
// statements before it closes, and lets them go when it is destroyed.
struct TStatementHolder {
    virtual void Finalize() = 0;
    virtual void Detach() = 0;

protected:
    ~TStatementHolder() = default;
};

} // namespace

struct TDbQuery::Impl final : TStatementHolder {
    using Value = std::variant<std::string, int32_t, double>;
    struct Parameter {
        std::string name;
        Value value;
    };

    explicit Impl(TDbConnection& c) : connection(&c) {}

    void Detach() override {
        Finalize();
        connection = nullptr;
    }

    TDbConnection& Connection() const {
        if (!connection) {
            throw EDatabaseError("The query's connection no longer exists.");
        }
        return *connection;
    }

    void Finalize() override {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
        hasRow = false;
    }

    void Set(const std::string& name, Value value) {
        for (auto& p : parameters) {
            if (SameText(p.name, name)) {
                p.value = std::move(value);
                return;
            }
        }
        parameters.push_back({name, std::move(value)});
    }

    // Prepares the statement on an open connection and binds every parameter.
    void Prepare();

    TDbConnection* connection; // null once the connection is destroyed
    std::string sql;
    std::vector<Parameter> parameters;
    sqlite3_stmt* stmt = nullptr;
    bool hasRow = false;
};

struct TDbConnection::Impl {
    std::string connectionString;
    std::string file;
    sqlite3* db = nullptr;
    std::set<TStatementHolder*> queries;
    // The file that was opened: a file removed or replaced under the open
    // connection would otherwise take writes that nobody will ever see.
    dev_t device = 0;
    ino_t inode = 0;

    bool FileStillThere() const {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
    }
};

TDbConnection::TDbConnection() : impl_(std::make_unique<Impl>()) {}

TDbConnection::~TDbConnection() {
    Close();
    for (TStatementHolder* q : impl_->queries) {
        // A query outliving its connection is a programming error; keep it
        // from touching freed memory all the same.
        q->Detach();
    }
}

void TDbConnection::SetConnectionString(std::string text) {
    impl_->connectionString = std::move(text);
}

const std::string& TDbConnection::ConnectionString() const {
    return impl_->connectionString;
}

void TDbConnection::Open() {
    if (impl_->db) {
        return;
    }
    const std::string file = DataSourceOf(impl_->connectionString);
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

    sqlite3* db = nullptr;
    // Read-write and never created: the file must be there already.
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw EDatabaseError("Could not open database file '" + file + "': " + message);
    }
    try {
        // SQLite falls back to reading only when the file cannot be written;
        // such a connection would never write again, even once the file can
        // be written, so it counts as not opened and is tried again later.
        if (sqlite3_db_readonly(db, "main") == 1) {
            throw EDatabaseError("the file cannot be written");
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=FULL");
    } catch (const EDatabaseError& e) {
        sqlite3_close(db);
        throw EDatabaseError("Could not open database file '" + file + "': " + e.what());
    }
    impl_->db = db;
    impl_->file = file;
    impl_->device = info.st_dev;
    impl_->inode = info.st_ino;
}

void TDbConnection::Close() {
    if (!impl_->db) {
        return;
    }
    for (TStatementHolder* q : impl_->queries) {
        q->Finalize();
    }
    sqlite3_close(impl_->db);
    impl_->db = nullptr;
}

bool TDbConnection::Connected() const {
    return impl_->db != nullptr;
}

void TDbQuery::Impl::Prepare() {
    Finalize();
    TDbConnection& c = Connection();
    if (c.Connected() && !c.impl_->FileStillThere()) {
        // Opened again below: that fails while the file is missing and finds
        // the file that took its place.
        c.Close();
    }
    if (!c.Connected()) {
        c.Open();
    }
    sqlite3* db = c.impl_->db;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        Finalize();
        Fail(db, rc);
    }
    if (!stmt) {
        throw EDatabaseError("The statement is empty.");
    }
    if (!TrimBlanks(tail ? std::string_view(tail) : std::string_view()).empty()) {
        Finalize();
        throw EDatabaseError("Only one statement may be run at a time.");
    }

    std::vector<bool> used(parameters.size(), false);
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        const std::string name = raw ? raw + 1 : ""; // owned: the statement may be finalized below
        std::size_t k = 0;
        while (k < parameters.size() && !SameText(parameters[k].name, name)) {
            ++k;
        }
        if (k == parameters.size()) {
            Finalize();
            throw EDatabaseError("No value given for parameter '" + name + "'.");
        }
        used[k] = true;
        const Value& value = parameters[k].value;
        int bound;
        if (const auto* text = std::get_if<std::string>(&value)) {
            bound =
                sqlite3_bind_text(stmt, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else if (const auto* number = std::get_if<int32_t>(&value)) {
            bound = sqlite3_bind_int(stmt, i, *number);
        } else {
            bound = sqlite3_bind_double(stmt, i, std::get<double>(value));
        }
        if (bound != SQLITE_OK) {
            Finalize();
            Fail(db, bound);
        }
    }
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        if (!used[k]) {
            Finalize();
            throw EDatabaseError("Parameter '" + parameters[k].name + "' not found.");
        }
    }
}

TDbQuery::TDbQuery(TDbConnection& connection) : impl_(std::make_unique<Impl>(connection)) {
    connection.impl_->queries.insert(impl_.get());
}

TDbQuery::~TDbQuery() {
    impl_->Finalize();
    if (impl_->connection) {
        impl_->connection->impl_->queries.erase(impl_.get());
    }
}

void TDbQuery::Close() {
    impl_->Finalize();
}

void TDbQuery::SetSql(std::string text) {
    impl_->Finalize();
    impl_->sql = std::move(text);
    impl_->parameters.clear();
}

void TDbQuery::SetString(const std::string& name, const std::string& value) {
    impl_->Set(name, value);
}

void TDbQuery::SetInteger(const std::string& name, int32_t value) {
    impl_->Set(name, value);
}

void TDbQuery::SetBoolean(const std::string& name, bool value) {
    impl_->Set(name, int32_t{value ? 1 : 0});
}

void TDbQuery::SetDateTime(const std::string& name, TDateTime value) {
    impl_->Set(name, double{value});
}

int TDbQuery::ExecSQL() {
    impl_->Prepare();
    sqlite3* db = impl_->Connection().impl_->db;
    int rc;
    while ((rc = sqlite3_step(impl_->stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        impl_->Finalize();
        Fail(db, rc);
    }
    const bool changes = !sqlite3_stmt_readonly(impl_->stmt);
    impl_->Finalize();
    return changes ? sqlite3_changes(db) : 0;
}

void TDbQuery::Open() {
    impl_->Prepare();
    const int rc = sqlite3_step(impl_->stmt);
    if (rc == SQLITE_ROW) {
        impl_->hasRow = true;
    } else if (rc != SQLITE_DONE) {
        sqlite3* db = impl_->Connection().impl_->db;
        impl_->Finalize();
        Fail(db, rc);
    }
}

bool TDbQuery::Eof() const {
    return !impl_->hasRow;
}

TDateTime TDbQuery::FieldAsDateTime(const std::string& column) const {
    if (!impl_->stmt) {
        throw EDatabaseError("The query is not open.");
    }
    sqlite3_stmt* stmt = impl_->stmt;
    const int columns = sqlite3_column_count(stmt);
    int index = 0;
    while (index < columns && !SameText(sqlite3_column_name(stmt, index), column)) {
        ++index;
    }
    if (index == columns) {
        throw EDatabaseError("Field '" + column + "' not found.");
    }
    if (!impl_->hasRow) {
        return 0;
    }
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, index);
    case SQLITE_TEXT: {
        const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        const std::string text(TrimBlanks(raw ? raw : ""));
        if (text.empty()) {
            return 0;
        }
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size() && errno == 0 && std::isfinite(value)) {
            return value;
        }
        throw EDatabaseError("Field '" + column + "' holds '" + text + "', which is not a date-time.");
    }
    default:
        throw EDatabaseError("Field '" + column + "' does not hold a date-time.");
    }
}

} // namespace platform
