#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/datetime/DateTime.h"

namespace platform {

namespace db {
class TSession;
struct TResult;
} // namespace db

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A lock of Lock() that was not granted within its wait.
class ELockTimeout : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// True for a PostgreSQL connection URI ("postgresql://" or "postgres://");
// anything else is an ADO-style string whose "Data Source" names a file.
bool IsServerConnectionString(std::string_view text);

// One database connection. Either an ADO-style connection string whose
// "Data Source" names an SQLite file, opened read-write and never created,
// or a PostgreSQL URI as libpq reads it (multi-host form included; one that
// holds a password is refused). Waiting for a server is bounded: connecting
// by connect_timeout, every statement by the server's statement_timeout and
// a deadline of our own.
class TDbConnection {
public:
    enum class TKind { File, Server };

    TDbConnection();
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    void SetConnectionString(std::string text);
    const std::string& ConnectionString() const;
    TKind Kind() const;

    void Open(); // throws EDatabaseError naming the file or the server's error
    void Close();
    bool Connected() const;
    // Open and still trusted: the next statement runs in the same session.
    bool Alive() const;
    // Counts the sessions opened so far; a lock taken in one session is gone
    // once this has moved on.
    uint64_t Session() const;

    // A lock across every connection to the same server, named by two
    // numbers; waits at most waitMs, then throws ELockTimeout. Opens the
    // connection when needed. Nothing to do on a file, which one process
    // serves.
    void Lock(int32_t space, int32_t key, int waitMs);
    void Unlock(int32_t space, int32_t key);

private:
    friend class TDbQuery;
    // The open session, opened first when needed and replaced when it can no
    // longer be trusted.
    db::TSession& Ready();

    std::string connectionString_;
    std::unique_ptr<db::TSession> session_;
    uint64_t sessions_ = 0;
    std::set<class TDbQuery*> queries_;
};

// One statement whose text is replaced, with ":Name" parameters bound by
// name. A statement on a closed connection opens it first. Rows are read
// when the statement runs.
class TDbQuery {
public:
    explicit TDbQuery(TDbConnection& connection);
    ~TDbQuery();
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;

    void Close();
    void SetSql(std::string text);

    void SetString(const std::string& name, const std::string& value);
    void SetInteger(const std::string& name, int32_t value);
    void SetBoolean(const std::string& name, bool value);
    void SetDateTime(const std::string& name, TDateTime value);
    void SetNull(const std::string& name);

    // Runs the statement; the number of rows affected.
    int ExecSQL();
    // Runs the statement and stays on its first row, if any.
    void Open();
    bool Eof() const;
    void Next();

    // The named column of the current row. A date-time is 0 when there is
    // no row or the value is empty; the others throw without a row.
    TDateTime FieldAsDateTime(const std::string& column) const;
    std::string FieldAsString(const std::string& column) const;
    int64_t FieldAsInteger(const std::string& column) const;
    bool FieldAsBoolean(const std::string& column) const;
    bool FieldIsNull(const std::string& column) const;

private:
    friend class TDbConnection;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TDbConnection* connection_; // null once the connection is destroyed
};

} // namespace platform
