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
// holds a password is refused). Every wait is bounded by the time-out: on a
// file the wait for another program's lock; on a server connecting (unless
// the URI sets its own connect_timeout), every statement by the server's
// statement_timeout and by a deadline of our own.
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
    // Takes effect for the sessions opened afterwards.
    void SetTimeout(int ms);
    int TimeoutMs() const { return timeoutMs_; }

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

    // Throws unless the store answers and would take a write now: on a file
    // its write lock can be had, on a server the session is not read-only.
    // Opens the connection when needed; holds nothing afterwards.
    void CheckWritable();

private:
    friend class TDbQuery;
    friend class TDbTransaction;
    // The open session, opened first when needed and replaced when it can no
    // longer be trusted.
    db::TSession& Ready();

    std::string connectionString_;
    int timeoutMs_ = 5000;
    std::unique_ptr<db::TSession> session_;
    uint64_t sessions_ = 0;
    // The session a transaction runs in, 0 outside one: a statement of the
    // transaction must never run in a session opened after it was lost.
    uint64_t transactionSession_ = 0;
    std::set<class TDbQuery*> queries_;
};

// One transaction on the connection, rolled back unless committed. On a file
// it takes the write lock at once, so the wait for another program's lock
// comes first and a commit finds nothing in its way but the disk.
class TDbTransaction {
public:
    explicit TDbTransaction(TDbConnection& connection);
    ~TDbTransaction();
    TDbTransaction(const TDbTransaction&) = delete;
    TDbTransaction& operator=(const TDbTransaction&) = delete;

    void Commit();

private:
    TDbConnection& connection_;
    bool open_ = true;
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
