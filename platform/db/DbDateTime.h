#pragma once

#include <string>

#include <soci/soci.h>

#include "platform/datetime/DateTime.h"
#include "platform/db/DbSession.h"

namespace platform {

// A date-time as each back end keeps it: on a file the day number as a
// double, on a server a timestamp to the millisecond (bound and read as its
// text, "YYYY-MM-DD HH:MM:SS.fff"). Lives as long as the statement it is
// bound to.
class TDbDateTime {
public:
    explicit TDbDateTime(TDbSession::TKind kind, TDateTime value = 0);

    // Binds the value to the statement's ":name".
    void Use(soci::statement& statement, const std::string& name);
    // The same, NULL for the value 0 (no date-time).
    void UseOrNull(soci::statement& statement, const std::string& name);
    // Receives the statement's next column.
    void Into(soci::statement& statement);
    // What was received: 0 when there was no row or the value is empty.
    // Throws EDatabaseError for a text that is no date-time.
    TDateTime Value() const;

private:
    TDbSession::TKind kind_;
    double day_ = 0;
    std::string text_;
    soci::indicator indicator_ = soci::i_null;
    soci::indicator useIndicator_ = soci::i_ok;
};

} // namespace platform
