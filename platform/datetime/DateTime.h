#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Days since 1899-12-30, local time, the time of day in the fraction.
using TDateTime = double;

struct DateTimeParts {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// Throws EConvertError for an impossible date or time (2016-02-30, 25:00).
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

// Rounds to the millisecond first, so 22:00:59.9996 is 22:01:00.000. Throws
// EConvertError for a value outside the years 1 to 9999 (or not a number).
DateTimeParts DecodeDateTime(TDateTime value);

// (t * 1440 + n) / 1440 in double precision.
TDateTime IncMinutes(TDateTime value, int minutes);
// IncMinutes(value, -minutes), also for the most negative int, whose
// negation an int cannot hold (a delay setting may be any 32-bit number).
TDateTime DecMinutes(TDateTime value, int minutes);

// The one clock. Tests replace it; an empty function restores the system's
// local time.
TDateTime Now();
void SetClock(std::function<TDateTime()> clock);

// Seconds since the Unix epoch to and from local date-time, by the system's
// time zone rules (whole seconds).
TDateTime DateTimeFromUnix(std::time_t seconds);
std::time_t DateTimeToUnix(TDateTime value);

// "yyyy-mm-dd hh:nn:ss", as the log stamps its lines.
std::string FormatLogStamp(TDateTime value);
// "YYYY-MM-DD HH:NN:SS", as the test dialogs fill their time boxes.
std::string FormatDateTimeText(TDateTime value);
// "yyyymmdd", as the log file is named.
std::string FormatDateCompact(TDateTime value);

// Reads a date-time with the process-wide formats: date "yyyy-MM-dd" with
// "-", optionally followed by blanks and a time "hh:mm[:ss]" with ":";
// blanks around the whole allowed. Throws EConvertError quoting the text
// ("'x' is not a valid date and time").
TDateTime StrToDateTime(std::string_view text);

} // namespace platform
