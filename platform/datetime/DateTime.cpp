#include "platform/datetime/DateTime.h"

#include "platform/text/ConvertError.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

constexpr int64_t MsPerDay = 86'400'000;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days between 1899-12-30 and the given proleptic Gregorian date.
int64_t DaysFromCivil(int year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    constexpr int64_t epochShift = 693'899; // 1899-12-30 counted from 0000-03-01
    return era * 146'097 + doe - epochShift;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    const int64_t z = days + 693'899;
    const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const int64_t doe = z - era * 146'097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool ValidParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
           second >= 0 && second < 60 && millisecond >= 0 && millisecond < 1000;
}

// Dates before 1899-12-30 are negative; their time of day still counts
// forward from midnight, so it is subtracted.
TDateTime Combine(int64_t days, int64_t msOfDay) {
    const double time = static_cast<double>(msOfDay) / MsPerDay;
    return days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
}

TDateTime SystemNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1'000'000));
}

std::mutex clockMutex;
std::function<TDateTime()> clockOverride;

std::string Format(const char* pattern, TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, pattern, p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

[[noreturn]] void ThrowNotDateTime(std::string_view text) {
    // Quoted as it came; the log escapes it where it is written.
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

// A small cursor over the text for StrToDateTime.
struct Scanner {
    std::string_view s;
    size_t pos = 0;

    bool AtEnd() const { return pos >= s.size(); }
    bool SkipBlanks() {
        const size_t start = pos;
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
        return pos > start;
    }
    bool Char(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Reads 1 to maxDigits decimal digits; more digits fail the read.
    bool Number(int maxDigits, int& value, int* digits = nullptr) {
        int count = 0;
        value = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (++count > maxDigits)
                return false;
            value = value * 10 + (s[pos] - '0');
            ++pos;
        }
        if (digits)
            *digits = count;
        return count > 0;
    }
};

// Two-digit years fall within 50 years either side of the current one.
int ExpandYear(int year) {
    const int pivot = DecodeDateTime(Now()).Year - 50;
    int full = pivot / 100 * 100 + year;
    if (full < pivot)
        full += 100;
    return full;
}

bool ScanDate(Scanner& sc, int& year, int& month, int& day) {
    int yearDigits = 0;
    if (!sc.Number(4, year, &yearDigits) || !sc.Char('-') || !sc.Number(2, month) || !sc.Char('-') ||
        !sc.Number(2, day))
        return false;
    if (yearDigits <= 2)
        year = ExpandYear(year);
    return true;
}

bool ScanTime(Scanner& sc, int& hour, int& minute, int& second, int& millisecond) {
    second = 0;
    millisecond = 0;
    if (!sc.Number(2, hour) || !sc.Char(':') || !sc.Number(2, minute))
        return false;
    if (sc.Char(':')) {
        if (!sc.Number(2, second))
            return false;
        if (sc.Char('.')) {
            int digits = 0;
            if (!sc.Number(3, millisecond, &digits))
                return false;
            for (; digits < 3; ++digits)
                millisecond *= 10;
        }
    }
    return true;
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    if (!ValidParts(year, month, day, hour, minute, second, millisecond)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%03d' is not a valid date and time",
                      year, month, day, hour, minute, second, millisecond);
        throw EConvertError(buf);
    }
    const int64_t msOfDay = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
    return Combine(DaysFromCivil(year, month, day), msOfDay);
}

DateTimeParts DecodeDateTime(TDateTime value) {
    // 0001-01-01 to 9999-12-31; anything else has no calendar date.
    if (!(value > -693'594.0 && value < 2'958'466.0)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "'%g' is not a valid date and time", value);
        throw EConvertError(buf);
    }
    int64_t days = static_cast<int64_t>(std::trunc(value));
    int64_t msOfDay = std::llround(std::fabs(value - static_cast<double>(days)) * MsPerDay);
    if (msOfDay >= MsPerDay) {
        msOfDay -= MsPerDay;
        days += value < 0 ? -1 : 1;
    }
    DateTimeParts p;
    CivilFromDays(days, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(msOfDay % 1000);
    p.Second = static_cast<int>(msOfDay / 1000 % 60);
    p.Minute = static_cast<int>(msOfDay / 60'000 % 60);
    p.Hour = static_cast<int>(msOfDay / 3'600'000);
    return p;
}

TDateTime IncMinutes(TDateTime value, int minutes) {
    return (value * 1440 + minutes) / 1440;
}

TDateTime DecMinutes(TDateTime value, int minutes) {
    return (value * 1440 - static_cast<double>(minutes)) / 1440;
}

TDateTime Now() {
    std::function<TDateTime()> clock;
    {
        std::lock_guard lock(clockMutex);
        clock = clockOverride;
    }
    return clock ? clock() : SystemNow();
}

void SetClock(std::function<TDateTime()> clock) {
    std::lock_guard lock(clockMutex);
    clockOverride = std::move(clock);
}

TDateTime DateTimeFromUnix(std::time_t seconds) {
    tm local{};
    if (!localtime_r(&seconds, &local))
        throw EConvertError("'" + std::to_string(seconds) + "' is not a valid date and time");
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec);
}

std::time_t DateTimeToUnix(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    local.tm_isdst = -1; // let the zone rules decide
    return mktime(&local);
}

std::string FormatLogStamp(TDateTime value) {
    return Format("%04d-%02d-%02d %02d:%02d:%02d", value);
}

std::string FormatDateTimeText(TDateTime value) {
    return Format("%04d-%02d-%02d %02d:%02d:%02d", value);
}

std::string FormatDateCompact(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.Year, p.Month, p.Day);
    return buf;
}

TDateTime StrToDateTime(std::string_view text) {
    Scanner sc{text};
    sc.SkipBlanks();

    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    const size_t start = sc.pos;
    if (ScanDate(sc, year, month, day)) {
        const bool blank = sc.SkipBlanks();
        if (!sc.AtEnd()) {
            if (!blank || !ScanTime(sc, hour, minute, second, millisecond))
                ThrowNotDateTime(text);
            sc.SkipBlanks();
        }
    } else {
        // A time alone stands for that time on day zero.
        sc.pos = start;
        year = 1899, month = 12, day = 30;
        if (!ScanTime(sc, hour, minute, second, millisecond))
            ThrowNotDateTime(text);
        sc.SkipBlanks();
    }
    if (!sc.AtEnd() || !ValidParts(year, month, day, hour, minute, second, millisecond))
        ThrowNotDateTime(text);
    return EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

} // namespace platform
