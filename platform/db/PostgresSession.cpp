#include "platform/db/PostgresSession.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>

#include "platform/db/Database.h"

namespace platform::db {

namespace {

// Beyond the server's own time-out, for a server that no longer answers at all.
constexpr int DeadlineMarginMs = 1000;

constexpr Oid TextOid = 25;
constexpr Oid Int4Oid = 23;
constexpr Oid BoolOid = 16;
constexpr Oid TimestampOid = 1114;
constexpr Oid TimestampTzOid = 1184;

// The server's error, with its SQLSTATE.
class EServerError : public EDatabaseError {
public:
    EServerError(const std::string& message, std::string state)
        : EDatabaseError(message), state_(std::move(state)) {}
    const std::string& State() const { return state_; }

private:
    std::string state_;
};

// libpq's messages end in a line break and may run over several lines; a
// log entry is one line.
std::string OneLine(const char* text) {
    std::string line;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n' || *p == '\r' || *p == '\t' || *p == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += *p;
    }
    return line;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResultPtr = std::unique_ptr<PGresult, TResultDeleter>;

struct TOptionsDeleter {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// A URI that holds a password is refused before anything is sent: the
// password belongs in a password file, a service file or another way of
// libpq's, never in the settings file.
void CheckUri(const std::string& uri) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, TOptionsDeleter> options(PQconninfoParse(uri.c_str(), &error));
    if (!options) {
        const std::string message = error ? OneLine(error) : "out of memory";
        PQfreemem(error);
        throw EDatabaseError("The database connection string cannot be read: " + message);
    }
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) {
            throw EDatabaseError("The database connection string holds a password; it is not used. Keep the "
                                 "password in a password file (~/.pgpass or PGPASSFILE), a service file, or "
                                 "use certificate or peer authentication.");
        }
    }
}

std::string TimestampText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second, p.Millisecond);
    return text;
}

bool NameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool NamePart(char c) {
    return NameStart(c) || (c >= '0' && c <= '9');
}

TCell CellOf(const PGresult* r, int row, int column) {
    TCell cell;
    if (PQgetisnull(r, row, column)) {
        return cell;
    }
    const char* value = PQgetvalue(r, row, column);
    switch (PQftype(r, column)) {
    case BoolOid:
        cell.kind = TCell::Kind::Boolean;
        cell.integer = value[0] == 't' ? 1 : 0;
        break;
    case 20: // int8
    case 21: // int2
    case Int4Oid:
        cell.kind = TCell::Kind::Integer;
        cell.integer = std::strtoll(value, nullptr, 10);
        break;
    case 700: // float4
    case 701: // float8
        cell.kind = TCell::Kind::Real;
        cell.real = std::strtod(value, nullptr);
        break;
    case TimestampOid:
    case TimestampTzOid:
        cell.kind = TCell::Kind::Timestamp;
        cell.text = value;
        break;
    default:
        cell.kind = TCell::Kind::Text;
        cell.text.assign(value, static_cast<std::size_t>(PQgetlength(r, row, column)));
        break;
    }
    return cell;
}

} // namespace

std::string NumberParameters(const std::string& sql, std::vector<std::string>& names) {
    std::string out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name; a doubled quote stays inside.
            std::size_t end = i + 1;
            while (end < n) {
                if (sql[end] == c) {
                    if (end + 1 < n && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = end < n ? end + 1 : n;
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string::npos ? n : end;
            out.append(sql, i, stop - i);
            i = stop;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            out.append(sql, i, stop - i);
            i = stop;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            out += "::";
            i += 2;
        } else if (c == ':' && i + 1 < n && NameStart(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < n && NamePart(sql[end])) {
                ++end;
            }
            const std::string name = sql.substr(i + 1, end - i - 1);
            std::size_t k = 0;
            while (k < names.size() && !SameText(names[k], name)) {
                ++k;
            }
            if (k == names.size()) {
                names.push_back(name);
            }
            out += "$" + std::to_string(k + 1);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

TPostgresSession::TPostgresSession(const std::string& uri, int timeoutMs) : timeoutMs_(timeoutMs) {
    CheckUri(uri);
    // libpq counts whole seconds and takes nothing under two.
    const std::string connectTimeout = std::to_string(std::max(2, (timeoutMs + 999) / 1000));
    // The URI comes last so that what it sets wins over these.
    const char* keywords[] = {"connect_timeout",  "options", "client_encoding",
                              "application_name", "dbname",  nullptr};
    const std::string options = "-c statement_timeout=" + std::to_string(timeoutMs_);
    const char* values[] = {connectTimeout.c_str(), options.c_str(), "UTF8", "strevan", uri.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (!conn_) {
        throw EDatabaseError("Could not connect to the database server: out of memory");
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = OneLine(PQerrorMessage(conn_));
        Drop();
        throw EDatabaseError("Could not connect to the database server: " + message);
    }
    try {
        // Timestamps come back as "YYYY-MM-DD HH:MM:SS.fff" whatever the
        // server's default.
        Run("set datestyle = 'ISO, YMD'", {});
    } catch (...) {
        Drop();
        throw;
    }
}

TPostgresSession::~TPostgresSession() {
    Drop();
}

void TPostgresSession::Drop() {
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

bool TPostgresSession::Usable() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

void TPostgresSession::Await(int64_t deadline, int deadlineMs) {
    for (;;) {
        if (!PQconsumeInput(conn_)) {
            const std::string message = OneLine(PQerrorMessage(conn_));
            Drop();
            throw EDatabaseError("The database server connection failed: " + message);
        }
        if (!PQisBusy(conn_)) {
            return;
        }
        const int64_t remaining = deadline - NowMs();
        if (remaining <= 0) {
            // The server may be gone without a word; a new session is
            // opened by the next operation.
            Drop();
            throw EDatabaseError("The database server did not answer within " + std::to_string(deadlineMs) +
                                 " ms.");
        }
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(remaining)) < 0 && errno != EINTR) {
            Drop();
            throw EDatabaseError("Waiting for the database server failed.");
        }
    }
}

TResult TPostgresSession::Run(const std::string& sql, const std::vector<TParameter>& parameters) {
    return RunWithin(sql, parameters, timeoutMs_ + DeadlineMarginMs);
}

TResult TPostgresSession::RunWithin(const std::string& sql, const std::vector<TParameter>& parameters,
                                    int deadlineMs) {
    if (!Usable()) {
        throw EDatabaseError("The database server connection is closed.");
    }
    std::vector<std::string> names;
    const std::string text = NumberParameters(sql, names);
    std::vector<std::string> values(names.size());
    std::vector<const char*> pointers(names.size(), nullptr);
    std::vector<Oid> types(names.size(), 0);
    std::vector<bool> used(parameters.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::size_t k = 0;
        while (k < parameters.size() && !SameText(parameters[k].name, names[i])) {
            ++k;
        }
        if (k == parameters.size()) {
            throw EDatabaseError("No value given for parameter '" + names[i] + "'.");
        }
        used[k] = true;
        const TValue& value = parameters[k].value;
        if (const auto* s = std::get_if<std::string>(&value)) {
            values[i] = *s;
            types[i] = TextOid;
        } else if (const auto* number = std::get_if<int32_t>(&value)) {
            values[i] = std::to_string(*number);
            types[i] = Int4Oid;
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            values[i] = *flag ? "t" : "f";
            types[i] = BoolOid;
        } else if (const auto* time = std::get_if<TDateTime>(&value)) {
            values[i] = TimestampText(*time);
            types[i] = TimestampOid;
        } else {
            continue; // NULL, of the type the statement gives it
        }
        pointers[i] = values[i].c_str();
    }
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        if (!used[k]) {
            throw EDatabaseError("Parameter '" + parameters[k].name + "' not found.");
        }
    }

    const int64_t deadline = NowMs() + deadlineMs;
    if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(names.size()), types.data(), pointers.data(),
                           nullptr, nullptr, 0)) {
        const std::string message = OneLine(PQerrorMessage(conn_));
        if (PQstatus(conn_) != CONNECTION_OK) {
            Drop();
        }
        throw EDatabaseError("The database server connection failed: " + message);
    }
    TResultPtr last;
    for (;;) {
        Await(deadline, deadlineMs);
        TResultPtr r(PQgetResult(conn_));
        if (!r) {
            break;
        }
        last = std::move(r);
    }
    if (!last) {
        throw EDatabaseError("The database server gave no result.");
    }
    const ExecStatusType status = PQresultStatus(last.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char* primary = PQresultErrorField(last.get(), PG_DIAG_MESSAGE_PRIMARY);
        const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
        const std::string message = OneLine(primary ? primary : PQresultErrorMessage(last.get()));
        // A server that only reads now (a primary turned standby) is left,
        // so the next statement finds the host that takes writes.
        if (PQstatus(conn_) != CONNECTION_OK || (state && std::string_view(state) == "25006")) {
            Drop();
        }
        throw EServerError(message.empty() ? "The database server reported an error." : message,
                           state ? state : "");
    }

    TResult result;
    const int columns = PQnfields(last.get());
    const int rows = PQntuples(last.get());
    for (int c = 0; c < columns; ++c) {
        result.columns.emplace_back(PQfname(last.get(), c));
    }
    for (int r = 0; r < rows; ++r) {
        std::vector<TCell> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            row.push_back(CellOf(last.get(), r, c));
        }
        result.rows.push_back(std::move(row));
    }
    const char* affected = PQcmdTuples(last.get());
    result.rowsAffected = affected && *affected ? std::atoi(affected) : 0;
    return result;
}

void TPostgresSession::Lock(int32_t space, int32_t key, int waitMs) {
    // The server's lock queue serves waiters in arrival order; its wait is
    // bounded by lock_timeout, set for this one transaction.
    Run("begin", {});
    try {
        Run("select set_config('lock_timeout', :LockWait, true), "
            "set_config('statement_timeout', :StatementWait, true)",
            {{"LockWait", std::to_string(waitMs)}, {"StatementWait", std::to_string(waitMs + 1000)}});
        RunWithin("select pg_advisory_lock(:Space, :Key)", {{"Space", space}, {"Key", key}},
                  waitMs + 1000 + DeadlineMarginMs);
        Run("commit", {});
    } catch (const EServerError& e) {
        if (Usable()) {
            try {
                Run("rollback", {});
            } catch (const EDatabaseError&) {
                // The session is dropped then; the lock was not taken.
            }
        }
        if (e.State() == "55P03") {
            throw ELockTimeout("The lock was not granted within " + std::to_string(waitMs) + " ms.");
        }
        throw;
    }
}

void TPostgresSession::CheckWritable() {
    const TResult result = Run("select current_setting('transaction_read_only') as ReadOnly", {});
    if (result.rows.empty() || result.rows[0].empty() || result.rows[0][0].text != "off") {
        // Left, so that the next session finds the host that takes writes.
        Drop();
        throw EDatabaseError("The database server takes no writes.");
    }
}

void TPostgresSession::Unlock(int32_t space, int32_t key) {
    Run("select pg_advisory_unlock(:Space, :Key)", {{"Space", space}, {"Key", key}});
}

} // namespace platform::db
