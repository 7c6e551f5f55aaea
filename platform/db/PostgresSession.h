#pragma once

#include <string>

#include "platform/db/DbSession.h"

struct pg_conn;

namespace platform::db {

// A session on a PostgreSQL server through libpq, from a connection URI.
// Every wait is bounded by the time-out: connecting by connect_timeout
// (unless the URI sets its own), every statement by the server's
// statement_timeout and by a deadline of our own after which the session is
// dropped.
class TPostgresSession final : public TSession {
public:
    TPostgresSession(const std::string& uri, int timeoutMs);
    ~TPostgresSession() override;
    TPostgresSession(const TPostgresSession&) = delete;
    TPostgresSession& operator=(const TPostgresSession&) = delete;

    TResult Run(const std::string& sql, const std::vector<TParameter>& parameters) override;
    bool Usable() const override;
    void Lock(int32_t space, int32_t key, int waitMs) override;
    void Unlock(int32_t space, int32_t key) override;
    void CheckWritable() override;

private:
    TResult RunWithin(const std::string& sql, const std::vector<TParameter>& parameters, int deadlineMs);
    void Await(int64_t deadline, int deadlineMs);
    void Drop();

    pg_conn* conn_ = nullptr;
    int timeoutMs_;
};

// "$1".."$n" in place of ":Name" outside quotes and comments ("::" casts
// stay), and the names in the order of their numbers.
std::string NumberParameters(const std::string& sql, std::vector<std::string>& names);

} // namespace platform::db
