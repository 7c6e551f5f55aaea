#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace platform;

namespace {

void ExpectParts(TDateTime value, DateTimeParts want) {
    const DateTimeParts got = DecodeDateTime(value);
    EXPECT_EQ(got.Year, want.Year);
    EXPECT_EQ(got.Month, want.Month);
    EXPECT_EQ(got.Day, want.Day);
    EXPECT_EQ(got.Hour, want.Hour);
    EXPECT_EQ(got.Minute, want.Minute);
    EXPECT_EQ(got.Second, want.Second);
    EXPECT_EQ(got.Millisecond, want.Millisecond);
}

// Puts the system clock back however a test ends.
struct ClockGuard {
    ~ClockGuard() { SetClock({}); }
};

// Runs a test under another time zone and restores the old one.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(EncodeDateTime, CountsDaysFromTheEpochWithTimeInTheFraction) {
    const struct {
        DateTimeParts parts;
        TDateTime value;
    } cases[] = {
        {{1899, 12, 30}, 0.0},
        {{1900, 1, 1}, 2.0},
        {{2016, 1, 1}, 42370.0},
        {{2016, 3, 23, 12}, 42452.5},
        {{2016, 3, 23, 18}, 42452.75},
        {{1899, 12, 29, 6}, -1.25}, // before the epoch the time still counts forward
        {{1, 1, 1}, -693593.0},
        {{9999, 12, 31}, 2958465.0},
    };
    for (const auto& c : cases) {
        const auto& p = c.parts;
        SCOPED_TRACE(std::to_string(p.Year) + "-" + std::to_string(p.Month) + "-" + std::to_string(p.Day));
        EXPECT_DOUBLE_EQ(EncodeDateTime(p.Year, p.Month, p.Day, p.Hour), c.value);
        ExpectParts(c.value, p);
    }
}

TEST(EncodeDateTime, RoundTripsThroughDecodeToTheMillisecond) {
    const DateTimeParts cases[] = {
        {2016, 2, 29, 23, 59, 59, 999},  {2000, 2, 29, 0, 0, 0, 1}, {1999, 12, 31, 12, 34, 56, 789},
        {2038, 1, 19, 3, 14, 8, 0},      {1900, 3, 1, 1, 2, 3, 4},  {1800, 7, 4, 18, 30, 0, 250},
        {9999, 12, 31, 23, 59, 59, 999},
    };
    for (const auto& p : cases) {
        SCOPED_TRACE(p.Year);
        ExpectParts(EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond), p);
    }
    // Every minute of one day, so no float step lands on the wrong side.
    const TDateTime day = EncodeDateTime(2016, 3, 23);
    for (int minute = 0; minute < 1440; ++minute) {
        const TDateTime t = EncodeDateTime(2016, 3, 23, minute / 60, minute % 60, 59, 999);
        ASSERT_EQ(DecodeDateTime(t).Minute, minute % 60);
        ASSERT_EQ(DecodeDateTime(IncMinutes(day, minute)).Hour * 60 +
                      DecodeDateTime(IncMinutes(day, minute)).Minute,
                  minute);
    }
}

TEST(EncodeDateTime, RejectsImpossibleDatesAndTimes) {
    const DateTimeParts bad[] = {
        {2016, 2, 30},          {2015, 2, 29},
        {1900, 2, 29},          {2016, 4, 31},
        {2016, 13, 1},          {2016, 0, 1},
        {2016, 1, 0},           {0, 1, 1},
        {10000, 1, 1},          {2016, 1, 1, 24},
        {2016, 1, 1, 25},       {2016, 1, 1, 0, 60},
        {2016, 1, 1, 0, 0, 60}, {2016, 1, 1, 0, 0, 0, 1000},
        {2016, 1, 1, -1},
    };
    for (const auto& p : bad) {
        SCOPED_TRACE(std::to_string(p.Year) + "-" + std::to_string(p.Month) + "-" + std::to_string(p.Day) +
                     " " + std::to_string(p.Hour));
        EXPECT_THROW(EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond),
                     EConvertError);
    }
}

TEST(DecodeDateTime, RoundsToTheMillisecondFirst) {
    const double ms = 1.0 / 86'400'000;
    const TDateTime nearlyOne = EncodeDateTime(2016, 3, 23, 22, 0, 59, 999) + 0.6 * ms;
    ExpectParts(nearlyOne, {2016, 3, 23, 22, 1, 0, 0});
    const TDateTime nearlyMidnight = EncodeDateTime(2016, 3, 23, 23, 59, 59, 999) + 0.6 * ms;
    ExpectParts(nearlyMidnight, {2016, 3, 24, 0, 0, 0, 0});
    EXPECT_EQ(FormatLogStamp(nearlyMidnight), "2016-03-24 00:00:00");
    ExpectParts(EncodeDateTime(2016, 3, 23, 10) + 0.4 * ms, {2016, 3, 23, 10, 0, 0, 0});
}

TEST(DecodeDateTime, RejectsValuesWithoutCalendarDate) {
    for (const double value : {-693594.0, 2958466.0, 1e300, -1e300, std::nan(""), HUGE_VAL}) {
        EXPECT_THROW(DecodeDateTime(value), EConvertError) << value;
        EXPECT_THROW(FormatLogStamp(value), EConvertError) << value;
    }
}

TEST(IncMinutes, MovesAcrossDaysBothWays) {
    const TDateTime t = EncodeDateTime(2016, 3, 23, 0, 10);
    ExpectParts(IncMinutes(t, -30), {2016, 3, 22, 23, 40});
    ExpectParts(IncMinutes(t, 1440 * 7 + 5), {2016, 3, 30, 0, 15});
    ExpectParts(IncMinutes(EncodeDateTime(2016, 2, 28, 23, 59), 1), {2016, 2, 29, 0, 0});
    ExpectParts(IncMinutes(t, 0), {2016, 3, 23, 0, 10});
}

TEST(Format, WritesEveryPartWithLeadingZeros) {
    const struct {
        TDateTime value;
        const char* stamp;
        const char* compact;
    } cases[] = {
        {EncodeDateTime(2016, 3, 23, 22), "2016-03-23 22:00:00", "20160323"},
        {EncodeDateTime(2016, 1, 2, 3, 4, 5, 999), "2016-01-02 03:04:05", "20160102"},
        {EncodeDateTime(1999, 12, 31, 23, 59, 59), "1999-12-31 23:59:59", "19991231"},
        {EncodeDateTime(5, 6, 7, 8, 9, 10), "0005-06-07 08:09:10", "00050607"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogStamp(c.value), c.stamp);
        EXPECT_EQ(FormatDateTimeText(c.value), c.stamp);
        EXPECT_EQ(FormatDateCompact(c.value), c.compact);
    }
}

TEST(StrToDateTime, ReadsTheProcessFormats) {
    const struct {
        const char* text;
        DateTimeParts parts;
    } cases[] = {
        {"2016-03-23", {2016, 3, 23}},
        {"2016-03-23 14:05", {2016, 3, 23, 14, 5}},
        {"2016-03-23 14:05:06", {2016, 3, 23, 14, 5, 6}},
        {"  2016-03-23   14:05:06 \t", {2016, 3, 23, 14, 5, 6}},
        {"2016-3-5 1:02:03", {2016, 3, 5, 1, 2, 3}},
        {"2016-03-23 14:05:06.5", {2016, 3, 23, 14, 5, 6, 500}},
        {"2016-02-29 23:59:59", {2016, 2, 29, 23, 59, 59}},
        {"14:30", {1899, 12, 30, 14, 30}}, // a time alone falls on day zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectParts(StrToDateTime(c.text), c.parts);
    }
}

TEST(StrToDateTime, ExpandsTwoDigitYearsAroundTheCurrentYear) {
    ClockGuard guard;
    SetClock([] { return EncodeDateTime(2026, 6, 1); });
    EXPECT_EQ(DecodeDateTime(StrToDateTime("16-03-23")).Year, 2016);
    EXPECT_EQ(DecodeDateTime(StrToDateTime("80-01-01")).Year, 1980);
    EXPECT_EQ(DecodeDateTime(StrToDateTime("75-01-01")).Year, 2075);
}

TEST(StrToDateTime, RejectsUnreadableTextQuotingIt) {
    const char* bad[] = {
        "",
        "   ",
        "abc",
        "2016-02-30",
        "2015-02-29",
        "2016-03-23 25:00",
        "2016-03-23 24:00",
        "2016-03-23 14:60",
        "2016-13-01",
        "2016/03/23",
        "2016-03-23T14:00",
        "2016-03-23 14",
        "2016-03-23 14:00:",
        "2016-03-23 14:00:00 x",
        "2016-03-2314:00",
        "12016-01-01",
        "2016-003-23",
        "2016-03",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            StrToDateTime(text);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date and time");
        }
    }
    // Quoted as it came: the log escapes it where the message is written.
    try {
        StrToDateTime("2016-03-23\r\n2016-03-23 10:00:00 发卡成功");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'2016-03-23\r\n2016-03-23 10:00:00 发卡成功' is not a valid date and time");
    }
}

TEST(StrToDateTime, ReadsBackWhatTheDialogsWrite) {
    for (TDateTime t = EncodeDateTime(2015, 12, 31, 23, 59, 58); t < EncodeDateTime(2016, 3, 1);
         t += 0.37123) {
        const std::string text = FormatDateTimeText(t);
        ASSERT_EQ(FormatDateTimeText(StrToDateTime(text)), text);
    }
}

TEST(Clock, CanBeSetAndRestored) {
    ClockGuard guard;
    const TDateTime fixed = EncodeDateTime(2016, 3, 23, 23, 59);
    SetClock([fixed] { return fixed; });
    EXPECT_EQ(Now(), fixed);

    SetClock({});
    // The bounds come from the precise clock: time() reads a coarse clock
    // that can still show the previous second after the precise one moved on.
    const auto seconds = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    const TDateTime before = DateTimeFromUnix(seconds());
    const TDateTime now = Now();
    // One second more for the rounding to whole milliseconds.
    const TDateTime after = DateTimeFromUnix(seconds() + 2);
    EXPECT_LE(before, now);
    EXPECT_LT(now, after);
}

TEST(LocalTime, FollowsTheSystemTimeZone) {
    const struct {
        const char* tz;
        std::time_t unix;
        DateTimeParts local;
    } cases[] = {
        {"UTC0", 0, {1970, 1, 1}},
        {"CST-8", 0, {1970, 1, 1, 8}},
        {"CST-8", 1458741600, {2016, 3, 23, 22}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1467331200, {2016, 7, 1, 2}}, // summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1451606400, {2016, 1, 1, 1}}, // winter time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        TimeZone zone(c.tz);
        const TDateTime local = DateTimeFromUnix(c.unix);
        ExpectParts(local, c.local);
        EXPECT_EQ(DateTimeToUnix(local), c.unix);
    }
    TimeZone zone("CST-8");
    ClockGuard guard;
    const TDateTime viaUnix = DateTimeFromUnix(std::time(nullptr));
    EXPECT_NEAR(Now(), viaUnix, 2.0 / 86400) << "Now() is local time";
}

} // namespace
