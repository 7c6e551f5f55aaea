#include "platform/db/DbDateTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

std::string TimestampText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second, p.Millisecond);
    return text;
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" as the server writes a timestamp, rounded
// to the millisecond.
TDateTime TimestampFromText(const std::string& text) {
    const EDatabaseError error("The value '" + text + "' is not a date-time.");
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6) {
        throw error;
    }
    double fraction = 0;
    const std::string rest = text.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        const std::string digits = "0" + rest;
        char* end = nullptr;
        fraction = std::strtod(digits.c_str(), &end);
        if (rest[0] != '.' || *end != '\0') {
            throw error;
        }
    }
    const TDateTime whole = EncodeDateTime(year, month, day, hour, minute, second);
    return whole + std::round(fraction * 1000.0) / 86400000.0;
}

} // namespace

TDbDateTime::TDbDateTime(TDbSession::TKind kind, TDateTime value) : kind_(kind), day_(value) {
    if (kind_ == TDbSession::TKind::Server) {
        text_ = TimestampText(value);
    }
}

void TDbDateTime::Use(soci::statement& statement, const std::string& name) {
    if (kind_ == TDbSession::TKind::Server) {
        statement.exchange(soci::use(text_, name));
    } else {
        statement.exchange(soci::use(day_, name));
    }
}

void TDbDateTime::UseOrNull(soci::statement& statement, const std::string& name) {
    useIndicator_ = day_ == 0 ? soci::i_null : soci::i_ok;
    if (kind_ == TDbSession::TKind::Server) {
        statement.exchange(soci::use(text_, useIndicator_, name));
    } else {
        statement.exchange(soci::use(day_, useIndicator_, name));
    }
}

void TDbDateTime::Into(soci::statement& statement) {
    indicator_ = soci::i_null;
    if (kind_ == TDbSession::TKind::Server) {
        statement.exchange(soci::into(text_, indicator_));
    } else {
        statement.exchange(soci::into(day_, indicator_));
    }
}

TDateTime TDbDateTime::Value() const {
    if (indicator_ == soci::i_null) {
        return 0;
    }
    return kind_ == TDbSession::TKind::Server ? TimestampFromText(text_) : day_;
}

} // namespace platform
