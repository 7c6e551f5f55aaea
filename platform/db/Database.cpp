#include "platform/db/Database.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/db/DbSession.h"
#include "platform/db/PostgresSession.h"
#include "platform/db/SqliteSession.h"
#include "platform/text/TextUtils.h"
#include "platform/text/WellFormedUtf8.h"

namespace platform {

namespace {

using db::TCell;

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" as the server writes a timestamp, rounded
// to the millisecond.
TDateTime TimestampFromText(const std::string& text, const std::string& column) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6) {
        throw EDatabaseError("Field '" + column + "' holds '" + text + "', which is not a date-time.");
    }
    double fraction = 0;
    const std::string rest = text.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        const std::string digits = "0" + rest;
        char* end = nullptr;
        fraction = std::strtod(digits.c_str(), &end);
        if (rest[0] != '.' || *end != '\0') {
            throw EDatabaseError("Field '" + column + "' holds '" + text + "', which is not a date-time.");
        }
    }
    const TDateTime whole = EncodeDateTime(year, month, day, hour, minute, second);
    const double ms = std::round(fraction * 1000.0);
    return whole + ms / 86400000.0;
}

} // namespace

bool IsServerConnectionString(std::string_view text) {
    text = TrimBlanks(text);
    return StartsWithText(text, "postgresql://") || StartsWithText(text, "postgres://");
}

struct TDbQuery::Impl {
    std::string sql;
    std::vector<db::TParameter> parameters;
    std::optional<db::TResult> result;
    std::size_t row = 0;

    void Set(const std::string& name, db::TValue value) {
        for (auto& p : parameters) {
            if (SameText(p.name, name)) {
                p.value = std::move(value);
                return;
            }
        }
        parameters.push_back({name, std::move(value)});
    }

    const db::TResult& Result() const {
        if (!result) {
            throw EDatabaseError("The query is not open.");
        }
        return *result;
    }

    std::size_t ColumnIndex(const std::string& column) const {
        const db::TResult& r = Result();
        for (std::size_t i = 0; i < r.columns.size(); ++i) {
            if (SameText(r.columns[i], column)) {
                return i;
            }
        }
        throw EDatabaseError("Field '" + column + "' not found.");
    }

    // The current row's cell, or none past the last row.
    const TCell* Cell(const std::string& column) const {
        const std::size_t index = ColumnIndex(column);
        const db::TResult& r = Result();
        return row < r.rows.size() ? &r.rows[row][index] : nullptr;
    }

    const TCell& CellOnRow(const std::string& column) const {
        const TCell* cell = Cell(column);
        if (!cell) {
            throw EDatabaseError("Field '" + column + "': the query has no current row.");
        }
        return *cell;
    }
};

TDbConnection::TDbConnection() = default;

TDbConnection::~TDbConnection() {
    Close();
    for (TDbQuery* q : queries_) {
        // A query outliving its connection is a programming error; keep it
        // from touching freed memory all the same.
        q->connection_ = nullptr;
    }
}

void TDbConnection::SetConnectionString(std::string text) {
    connectionString_ = std::move(text);
}

const std::string& TDbConnection::ConnectionString() const {
    return connectionString_;
}

void TDbConnection::SetTimeout(int ms) {
    timeoutMs_ = ms;
}

TDbConnection::TKind TDbConnection::Kind() const {
    return IsServerConnectionString(connectionString_) ? TKind::Server : TKind::File;
}

void TDbConnection::Open() {
    if (session_) {
        return;
    }
    if (Kind() == TKind::Server) {
        session_ =
            std::make_unique<db::TPostgresSession>(std::string(TrimBlanks(connectionString_)), timeoutMs_);
    } else {
        session_ = std::make_unique<db::TSqliteSession>(connectionString_, timeoutMs_);
    }
    ++sessions_;
}

void TDbConnection::Close() {
    session_.reset();
}

bool TDbConnection::Connected() const {
    return session_ != nullptr;
}

bool TDbConnection::Alive() const {
    return session_ && session_->Usable();
}

uint64_t TDbConnection::Session() const {
    return sessions_;
}

db::TSession& TDbConnection::Ready() {
    if (transactionSession_ != 0) {
        if (!session_ || !session_->Usable() || sessions_ != transactionSession_) {
            throw EDatabaseError("The database connection was lost in the middle of a transaction; nothing "
                                 "of it was kept.");
        }
        return *session_;
    }
    if (session_ && !session_->Usable()) {
        // Opened again below: that fails while the file or server is gone
        // and finds whatever took its place.
        Close();
    }
    Open();
    return *session_;
}

void TDbConnection::Lock(int32_t space, int32_t key, int waitMs) {
    Ready().Lock(space, key, waitMs);
}

void TDbConnection::Unlock(int32_t space, int32_t key) {
    if (session_ && session_->Usable()) {
        session_->Unlock(space, key);
    }
}

void TDbConnection::CheckWritable() {
    Ready().CheckWritable();
}

TDbTransaction::TDbTransaction(TDbConnection& connection) : connection_(connection) {
    if (connection_.transactionSession_ != 0) {
        throw EDatabaseError("A transaction is already open on this connection.");
    }
    db::TSession& session = connection_.Ready();
    session.Run(connection_.Kind() == TDbConnection::TKind::File ? "begin immediate" : "begin", {});
    connection_.transactionSession_ = connection_.sessions_;
}

TDbTransaction::~TDbTransaction() {
    if (!open_) {
        return;
    }
    const bool sameSession = connection_.session_ && connection_.session_->Usable() &&
                             connection_.sessions_ == connection_.transactionSession_;
    connection_.transactionSession_ = 0;
    if (sameSession) {
        try {
            connection_.session_->Run("rollback", {});
        } catch (const std::exception&) {
            // A session whose rollback failed cannot be trusted with the
            // next statement; a new one is opened then.
            connection_.Close();
        }
    }
}

void TDbTransaction::Commit() {
    // A failed commit leaves the transaction open: the destructor rolls back.
    connection_.Ready().Run("commit", {});
    open_ = false;
    connection_.transactionSession_ = 0;
}

TDbQuery::TDbQuery(TDbConnection& connection) : impl_(std::make_unique<Impl>()), connection_(&connection) {
    connection.queries_.insert(this);
}

TDbQuery::~TDbQuery() {
    if (connection_) {
        connection_->queries_.erase(this);
    }
}

void TDbQuery::Close() {
    impl_->result.reset();
    impl_->row = 0;
}

void TDbQuery::SetSql(std::string text) {
    Close();
    impl_->sql = std::move(text);
    impl_->parameters.clear();
}

void TDbQuery::SetString(const std::string& name, const std::string& value) {
    // What is stored is UTF-8 whatever reached us; a server refuses anything else.
    impl_->Set(name, WellFormedUtf8(value));
}

void TDbQuery::SetInteger(const std::string& name, int32_t value) {
    impl_->Set(name, value);
}

void TDbQuery::SetBoolean(const std::string& name, bool value) {
    impl_->Set(name, value);
}

void TDbQuery::SetDateTime(const std::string& name, TDateTime value) {
    impl_->Set(name, value);
}

void TDbQuery::SetNull(const std::string& name) {
    impl_->Set(name, db::TNull{});
}

int TDbQuery::ExecSQL() {
    Close();
    if (!connection_) {
        throw EDatabaseError("The query's connection no longer exists.");
    }
    return connection_->Ready().Run(impl_->sql, impl_->parameters).rowsAffected;
}

void TDbQuery::Open() {
    Close();
    if (!connection_) {
        throw EDatabaseError("The query's connection no longer exists.");
    }
    impl_->result = connection_->Ready().Run(impl_->sql, impl_->parameters);
}

bool TDbQuery::Eof() const {
    return !impl_->result || impl_->row >= impl_->result->rows.size();
}

void TDbQuery::Next() {
    if (!Eof()) {
        ++impl_->row;
    }
}

TDateTime TDbQuery::FieldAsDateTime(const std::string& column) const {
    const TCell* cell = impl_->Cell(column);
    if (!cell) {
        return 0;
    }
    switch (cell->kind) {
    case TCell::Kind::Null:
        return 0;
    case TCell::Kind::Integer:
        return static_cast<double>(cell->integer);
    case TCell::Kind::Real:
        return cell->real;
    case TCell::Kind::Timestamp:
        return TimestampFromText(cell->text, column);
    case TCell::Kind::Text: {
        // A file's column may hold the day number as text.
        const std::string text(TrimBlanks(cell->text));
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
    case TCell::Kind::Boolean:
        break;
    }
    throw EDatabaseError("Field '" + column + "' does not hold a date-time.");
}

std::string TDbQuery::FieldAsString(const std::string& column) const {
    const TCell& cell = impl_->CellOnRow(column);
    switch (cell.kind) {
    case TCell::Kind::Null:
        return "";
    case TCell::Kind::Integer:
        return std::to_string(cell.integer);
    case TCell::Kind::Real: {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", cell.real);
        return text;
    }
    case TCell::Kind::Boolean:
        return cell.integer != 0 ? "1" : "0";
    case TCell::Kind::Text:
    case TCell::Kind::Timestamp:
        return cell.text;
    }
    return "";
}

int64_t TDbQuery::FieldAsInteger(const std::string& column) const {
    const TCell& cell = impl_->CellOnRow(column);
    switch (cell.kind) {
    case TCell::Kind::Null:
        return 0;
    case TCell::Kind::Integer:
    case TCell::Kind::Boolean:
        return cell.integer;
    case TCell::Kind::Real:
        return static_cast<int64_t>(cell.real);
    case TCell::Kind::Text: {
        const std::string text(TrimBlanks(cell.text));
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (!text.empty() && *end == '\0' && errno == 0) {
            return value;
        }
        break;
    }
    case TCell::Kind::Timestamp:
        break;
    }
    throw EDatabaseError("Field '" + column + "' does not hold an integer.");
}

bool TDbQuery::FieldAsBoolean(const std::string& column) const {
    return FieldAsInteger(column) != 0;
}

bool TDbQuery::FieldIsNull(const std::string& column) const {
    return impl_->CellOnRow(column).kind == TCell::Kind::Null;
}

} // namespace platform
