#include "platform/db/DbSession.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

#include "platform/text/TextUtils.h"

namespace platform {

namespace {

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// SOCI's words before the back end's own message when a session fails to open.
constexpr std::string_view OpenFailure = "Cannot establish connection to the database.";

std::string WithoutOpenFailure(std::string message) {
    if (message.starts_with(OpenFailure)) {
        message.erase(0, OpenFailure.size());
    }
    return message;
}

// libpq's messages end in a line break and may run over several lines; a
// log entry is one line.
std::string OneLine(std::string_view text) {
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += c;
    }
    return line;
}

// libpq's words in SOCI's message, after SOCI's own ("Cannot execute query.
// Fatal error. ..."). Taken from the error itself: a rollback while the
// error unwinds has replaced the connection's message meanwhile.
std::string_view LibpqPart(std::string_view message) {
    for (const std::string_view mark : {"Connection failed. ", "Fatal error. "}) {
        const auto at = message.rfind(mark);
        if (at != std::string_view::npos) {
            return message.substr(at + mark.size());
        }
    }
    return message;
}

// The server's primary message: the first line of libpq's, without its
// severity ("ERROR:  ") and the position in the statement.
std::string PrimaryMessage(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    const auto mark = text.find(":  ");
    if (mark != std::string_view::npos && std::all_of(text.begin(), text.begin() + static_cast<long>(mark),
                                                      [](char c) { return c >= 'A' && c <= 'Z'; })) {
        text.remove_prefix(mark + 3);
    }
    const auto position = text.rfind(" at character ");
    if (position != std::string_view::npos &&
        std::all_of(text.begin() + static_cast<long>(position + 14), text.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        text = text.substr(0, position);
    }
    return OneLine(text);
}

// SQLite's message in SOCI's: after "sqlite3_statement_backend::prepare: "
// or "Cannot commit transaction. ".
std::string SqlitePart(std::string_view message) {
    if (message.starts_with("sqlite3_")) {
        const auto at = message.find(": ");
        if (at != std::string_view::npos) {
            return std::string(message.substr(at + 2));
        }
    } else if (message.starts_with("Cannot ")) {
        const auto at = message.find(". ");
        if (at != std::string_view::npos) {
            return std::string(message.substr(at + 2));
        }
    }
    return std::string(message);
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

// The file as an SQLite URI that opens it read-write and never creates it.
std::string ReadWriteUri(const std::string& file) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            std::string_view("/-._~").find(c) != std::string_view::npos) {
            uri += c;
        } else {
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 0x0F];
        }
    }
    return uri + "?mode=rw";
}

struct TOptionsDeleter {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

std::string Quoted(std::string_view value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

// The URI as libpq's keyword string, with our bounds and names where the URI
// sets none. A URI that holds a password is refused before anything is
// sent: the password belongs in a password file, a service file or another
// way of libpq's, never in the settings file.
std::string ServerConnectionString(const std::string& uri, int timeoutMs) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, TOptionsDeleter> options(PQconninfoParse(uri.c_str(), &error));
    if (!options) {
        const std::string message = error ? OneLine(error) : "out of memory";
        PQfreemem(error);
        throw EDatabaseError("The database connection string cannot be read: " + message);
    }
    // libpq counts whole seconds and takes nothing under two.
    std::pair<std::string_view, std::string> defaults[] = {
        {"connect_timeout", std::to_string(std::max(2, (timeoutMs + 999) / 1000))},
        {"options", "-c statement_timeout=" + std::to_string(timeoutMs)},
        {"client_encoding", "UTF8"},
        {"application_name", "strevan"},
    };
    std::string text;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val) {
            continue;
        }
        const std::string_view keyword = o->keyword;
        if (keyword == "password" && *o->val) {
            throw EDatabaseError("The database connection string holds a password; it is not used. Keep the "
                                 "password in a password file (~/.pgpass or PGPASSFILE), a service file, or "
                                 "use certificate or peer authentication.");
        }
        for (auto& [name, value] : defaults) {
            if (name == keyword) {
                value.clear();
            }
        }
        text += std::string(keyword) + "=" + Quoted(o->val) + " ";
    }
    for (const auto& [name, value] : defaults) {
        if (!value.empty()) {
            text += std::string(name) + "=" + Quoted(value) + " ";
        }
    }
    return text;
}

sqlite_api::sqlite3* FileOf(soci::session& sql) {
    return static_cast<soci::sqlite3_session_backend*>(sql.get_backend())->conn_;
}

PGconn* ConnectionOf(soci::session& sql) {
    return static_cast<soci::postgresql_session_backend*>(sql.get_backend())->conn_;
}

} // namespace

bool IsServerConnectionString(std::string_view text) {
    text = TrimBlanks(text);
    return StartsWithText(text, "postgresql://") || StartsWithText(text, "postgres://");
}

TDbSession::TDbSession(const std::string& connectionString, int timeoutMs)
    : kind_(IsServerConnectionString(connectionString) ? TKind::Server : TKind::File), timeoutMs_(timeoutMs) {
    if (kind_ == TKind::Server) {
        OpenServer(std::string(TrimBlanks(connectionString)));
    } else {
        OpenFile(connectionString);
    }
}

TDbSession::~TDbSession() = default;

void TDbSession::OpenFile(const std::string& connectionString) {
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
    const std::string failure = "Could not open database file '" + file + "': ";
    try {
        sql_.open(soci::sqlite3, "db=" + ReadWriteUri(file));
    } catch (const soci::soci_error& e) {
        throw EDatabaseError(failure + OneLine(WithoutOpenFailure(e.get_error_message())));
    }
    sqlite_api::sqlite3* db = FileOf(sql_);
    // SQLite falls back to reading only when the file cannot be written;
    // such a session would never write again, even once the file can be
    // written, so it counts as not opened and is tried again later.
    if (sqlite_api::sqlite3_db_readonly(db, "main") == 1) {
        throw EDatabaseError(failure + "the file cannot be written");
    }
    sqlite_api::sqlite3_busy_timeout(db, timeoutMs_);
    try {
        sql_ << "PRAGMA journal_mode=WAL";
        sql_ << "PRAGMA synchronous=FULL";
    } catch (const soci::soci_error&) {
        throw EDatabaseError(failure + sqlite_api::sqlite3_errmsg(db));
    }
    file_ = file;
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

void TDbSession::OpenServer(const std::string& uri) {
    try {
        sql_.open(soci::postgresql, ServerConnectionString(uri, timeoutMs_));
    } catch (const soci::soci_error& e) {
        throw EDatabaseError("Could not connect to the database server: " +
                             OneLine(WithoutOpenFailure(e.get_error_message())));
    }
    conn_ = ConnectionOf(sql_);
    try {
        deadline_ = std::make_unique<TSocketDeadline>(PQsocket(conn_));
    } catch (const std::system_error& e) {
        // Out of descriptors or threads: no session without its deadline.
        throw EDatabaseError(std::string("Could not connect to the database server: ") + e.what());
    }
    // Timestamps come back as "YYYY-MM-DD HH:MM:SS.fff" whatever the
    // server's default.
    Run([](soci::session& sql) { sql << "set datestyle = 'ISO, YMD'"; });
}

bool TDbSession::Usable() const {
    if (abandoned_) {
        return false;
    }
    if (kind_ == TKind::File) {
        struct stat info {};
        return ::stat(file_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
    }
    return !deadline_->Passed() && PQstatus(conn_) == CONNECTION_OK;
}

void TDbSession::CheckUsable() const {
    if (!Usable()) {
        throw EDatabaseError("The database connection was lost in the middle of a transaction; nothing of it "
                             "was kept.");
    }
}

TDbSession::TArmed::TArmed(TDbSession& session, int ms) : session_(session) {
    if (session_.deadline_) {
        session_.armedMs_ = ms;
        session_.deadline_->Arm(std::chrono::milliseconds(ms));
    }
}

TDbSession::TArmed::~TArmed() {
    if (session_.deadline_) {
        session_.deadline_->Disarm();
    }
}

void TDbSession::Fail(const soci::soci_error& error) {
    const std::string message = error.get_error_message();
    if (kind_ == TKind::File) {
        throw EDatabaseError(
            dynamic_cast<const soci::sqlite3_soci_error*>(&error) != nullptr ? SqlitePart(message) : message);
    }
    if (deadline_->Passed()) {
        // The server may be gone without a word; a new session is opened by
        // the next operation.
        throw EDatabaseError("The database server did not answer within " + std::to_string(armedMs_) +
                             " ms.");
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        throw EDatabaseError("The database server connection failed: " + OneLine(LibpqPart(message)));
    }
    const auto* server = dynamic_cast<const soci::postgresql_soci_error*>(&error);
    if (server == nullptr) {
        throw EDatabaseError(OneLine(message));
    }
    const std::string state = server->sqlstate();
    // A server that only reads now (a primary turned standby) is left, so
    // the next session finds the host that takes writes.
    if (state == "25006") {
        abandoned_ = true;
    }
    const std::string primary = PrimaryMessage(LibpqPart(message));
    throw EDatabaseError(primary.empty() ? "The database server reported an error." : primary, state);
}

void PrepareOnce(soci::statement& statement, const std::string& text) {
    statement.alloc();
    statement.prepare(text, soci::details::st_one_time_query);
    statement.define_and_bind();
}

} // namespace platform
