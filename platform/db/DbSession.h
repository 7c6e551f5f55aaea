#pragma once

// What one open database session of a back end offers the connection and
// query classes; private to platform/db.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"

namespace platform::db {

struct TNull {};
using TValue = std::variant<TNull, std::string, int32_t, bool, TDateTime>;

struct TParameter {
    std::string name;
    TValue value;
};

// One value read from a row, kept as the back end gave it.
struct TCell {
    enum class Kind { Null, Integer, Real, Boolean, Text, Timestamp };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text; // Text, and Timestamp as "YYYY-MM-DD HH:MM:SS[.ffffff]"
};

struct TResult {
    std::vector<std::string> columns;
    std::vector<std::vector<TCell>> rows;
    int rowsAffected = 0;
};

class TSession {
public:
    virtual ~TSession() = default;
    // Runs one statement whose ":Name" parameters are bound by name (matched
    // without regard to case); every parameter must be used.
    virtual TResult Run(const std::string& sql, const std::vector<TParameter>& parameters) = 0;
    // False once the session can no longer be trusted (file replaced,
    // server gone); the connection then opens a new one.
    virtual bool Usable() const = 0;
    // Waits at most waitMs for the lock named by (space, key), held until
    // Unlock or the session ends; a no-op where one process owns the data.
    virtual void Lock(int32_t space, int32_t key, int waitMs) = 0;
    virtual void Unlock(int32_t space, int32_t key) = 0;
    // Throws unless a write would be taken now; holds nothing afterwards.
    virtual void CheckWritable() = 0;
};

} // namespace platform::db
