#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

#include <soci/soci.h>

#include "platform/db/DatabaseError.h"
#include "platform/db/SocketDeadline.h"

struct pg_conn;

namespace platform {

// True for a PostgreSQL connection URI ("postgresql://" or "postgres://");
// anything else is an ADO-style string whose "Data Source" names a file.
bool IsServerConnectionString(std::string_view text);

// One SOCI session on either back end: an ADO-style connection string whose
// "Data Source" names an SQLite file, opened read-write and never created,
// or a PostgreSQL URI as libpq reads it (multi-host form included; one that
// holds a password is refused). Every wait is bounded by the time-out: on a
// file the wait for another program's lock; on a server connecting (unless
// the URI sets its own connect_timeout), every statement by the server's
// statement_timeout and by a deadline of our own, past which the session's
// socket is shut so that a server that no longer answers at all cannot hold
// us. A session never reconnects: once it cannot be trusted its owner opens
// a new one, so no statement of a transaction runs in another session.
class TDbSession {
public:
    enum class TKind { File, Server };

    // Throws EDatabaseError naming the file or giving the server's error.
    TDbSession(const std::string& connectionString, int timeoutMs);
    ~TDbSession();
    TDbSession(const TDbSession&) = delete;
    TDbSession& operator=(const TDbSession&) = delete;

    TKind Kind() const { return kind_; }

    // False once the file was removed or replaced, the server connection was
    // lost or ran past its deadline, or the session was abandoned.
    bool Usable() const;
    // Throws unless Usable(): what a transaction checks before its commit, so
    // that nothing of it lands in a file that nobody will read again.
    void CheckUsable() const;
    // Marks the session as not to be used again (a server that takes no
    // writes: the next session finds the host that does).
    void Abandon() { abandoned_ = true; }

    // Runs work(soci::session&) within one deadline on a server: the
    // time-out plus a margin, or deadlineMs when given. SOCI's errors come out
    // as EDatabaseError with the back end's own message.
    template <class TWork> decltype(auto) Run(TWork&& work, int deadlineMs = 0) {
        const TArmed armed(*this, deadlineMs > 0 ? deadlineMs : timeoutMs_ + DeadlineMarginMs);
        try {
            return std::forward<TWork>(work)(sql_);
        } catch (const soci::soci_error& e) {
            Fail(e);
        }
    }

    // Beyond the server's own statement_timeout, for a server that no longer
    // answers at all.
    static constexpr int DeadlineMarginMs = 1000;

private:
    class TArmed {
    public:
        TArmed(TDbSession& session, int ms);
        ~TArmed();
        TArmed(const TArmed&) = delete;
        TArmed& operator=(const TArmed&) = delete;

    private:
        TDbSession& session_;
    };

    void OpenFile(const std::string& connectionString);
    void OpenServer(const std::string& uri);
    [[noreturn]] void Fail(const soci::soci_error& error);

    TKind kind_;
    int timeoutMs_;
    int armedMs_ = 0;
    bool abandoned_ = false;
    // The file that was opened: a file removed or replaced under the open
    // connection would otherwise take writes that nobody will ever see.
    std::string file_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    soci::session sql_;
    pg_conn* conn_ = nullptr;                   // on a server: libpq's connection
    std::unique_ptr<TSocketDeadline> deadline_; // on a server
};

// Makes the statement, its uses and intos exchanged, ready to run its text
// once (no prepared statement is left on a server).
void PrepareOnce(soci::statement& statement, const std::string& text);

} // namespace platform
