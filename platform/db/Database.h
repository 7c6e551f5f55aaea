#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/datetime/DateTime.h"

namespace platform {

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One database connection, given an ADO-style connection string whose
// "Data Source" names the file. The file is opened read-write and never
// created.
class TDbConnection {
public:
    TDbConnection();
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    void SetConnectionString(std::string text);
    const std::string& ConnectionString() const;

    void Open(); // throws EDatabaseError naming the file
    void Close();
    bool Connected() const;

private:
    friend class TDbQuery;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One statement whose text is replaced, with ":Name" parameters bound by
// name. A statement on a closed connection opens it first.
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

    // Runs the statement; the number of rows affected.
    int ExecSQL();
    // Runs the statement and stays on its first row, if any.
    void Open();
    bool Eof() const;
    // The named column of the current row as a date-time; 0 when there is
    // no row or the value is empty.
    TDateTime FieldAsDateTime(const std::string& column) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
