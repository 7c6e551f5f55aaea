#pragma once

#include <string>
#include <sys/types.h>

#include "platform/db/DbSession.h"

struct sqlite3;

namespace platform::db {

// A session on the SQLite file named by an ADO-style connection string's
// "Data Source"; the file must exist and be writable.
class TSqliteSession final : public TSession {
public:
    // Another program's lock is waited for at most timeoutMs.
    TSqliteSession(const std::string& connectionString, int timeoutMs);
    ~TSqliteSession() override;
    TSqliteSession(const TSqliteSession&) = delete;
    TSqliteSession& operator=(const TSqliteSession&) = delete;

    TResult Run(const std::string& sql, const std::vector<TParameter>& parameters) override;
    bool Usable() const override;
    // One process serves the file, and its callers serialise themselves.
    void Lock(int32_t, int32_t, int) override {}
    void Unlock(int32_t, int32_t) override {}
    void CheckWritable() override;

private:
    sqlite3* db_ = nullptr;
    std::string file_;
    // The file that was opened: a file removed or replaced under the open
    // connection would otherwise take writes that nobody will ever see.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace platform::db
