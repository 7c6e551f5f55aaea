/*
 * Pins the rules of a scanf-like reader, Sscanf, and of the strict decimal conversions StrToInt
 * and StrToFloat. A Sscanf case builds marked destinations from a string of kind letters, runs the
 * pattern over the data and compares the destinations, rendered as text, along with the count or
 * the error message. Bad input ends in one of two ways: where no number starts, the scan stops
 * with a lower count, while a malformed or too large number throws EConvertError and leaves
 * earlier values stored.
 */
#include "ConvertUnit.h"
#include "ScanfUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// No case stores a mark value, so a destination that still equals its mark was not written. -7777
// is exact in floating point, which makes the == test in Render reliable.
constexpr int32_t kIntMark = -7777;
constexpr long double kFloatMark = -7777.0L;
const std::string kStringMark = "untouched";

// One destination of each kind, pre-set to a mark so untouched ones show.
struct Destination {
    char kind;
    int32_t i = kIntMark;
    long double f = kFloatMark;
    std::string s = kStringMark;

    // The pointer's type tells Sscanf which kind it is filling. It points into this object, so the
    // object must not move until the scan is done.
    TScanfDest Address() {
        if (kind == 'd')
            return &i;
        if (kind == 'f')
            return &f;
        return &s;
    }
    // Turns the member chosen by kind into text, so that mixed kinds fit in one list. Words get
    // brackets, which keeps a stored "-" or empty word apart from the untouched sign.
    std::string Render() const {
        if (kind == 'd')
            return i == kIntMark ? "-" : std::to_string(i);
        if (kind == 'f') {
            char text[64];
            // Ten significant digits without trailing zeros: 1.5e3 comes out as "1500" and -.25 as
            // "-0.25".
            std::snprintf(text, sizeof text, "%.10Lg", f);
            return f == kFloatMark ? "-" : text;
        }
        return s == kStringMark ? "-" : "[" + s + "]";
    }
};

struct ScanCase {
    const char* name;
    std::string data;
    std::string pattern;
    std::string kinds;                // one letter per destination: d, f or s
    int result;                       // ignored when error is set
    std::vector<std::string> values;  // rendered destinations afterwards; "-" untouched
    std::optional<std::string> error; // conversion error message
};

class SscanfTable : public testing::TestWithParam<ScanCase> {};

TEST_P(SscanfTable, StoresWhatTheRulesSay) {
    const ScanCase& c = GetParam();
    std::vector<Destination> dests;
    for (char k : c.kinds)
        dests.push_back(Destination{k});
    // Addresses are taken only once dests is complete, because push_back may move the elements and
    // leave earlier pointers dangling.
    std::vector<TScanfDest> addresses;
    for (auto& d : dests)
        addresses.push_back(d.Address());

    // A throwing call returns no count, so only the message is checked here. The comparison after
    // this block runs either way and shows what was stored before the throw.
    if (c.error) {
        try {
            Sscanf(c.data, c.pattern, addresses);
            ADD_FAILURE() << "no conversion error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(*c.error, e.what());
        }
    } else {
        EXPECT_EQ(c.result, Sscanf(c.data, c.pattern, addresses));
    }
    std::vector<std::string> rendered;
    for (const auto& d : dests)
        rendered.push_back(d.Render());
    EXPECT_EQ(c.values, rendered);
}

const std::string kTime = "%d/%d/%d %d:%d";

// A literal skips data up to its first match: "=%d" on "key: x=9" passes "key: x" and reads 9,
// while "a=%d" on "b=5" finds no a, uses up the data and stores nothing. Signs belong to an
// integer token wherever they stand, so "1-2" is one bad number, but a dot ends it, so "3.7" fits
// "%d.%d". There is no escaped percent: "%%%d" on "%5" stores nothing. The count covers stored
// values, not destinations.
INSTANTIATE_TEST_SUITE_P(
    Sscanf, SscanfTable,
    testing::Values(
        // The demo's own use.
        ScanCase{"FullTime", "2016/3/23 22:00", kTime, "ddddd", 5, {"2016", "3", "23", "22", "0"}, {}},
        ScanCase{"DataEndsEarly", "2016/3/23", kTime, "ddddd", 3, {"2016", "3", "23", "-", "-"}, {}},
        ScanCase{"MinusJoinsTheToken",
                 "2016-3-23 22:00",
                 kTime,
                 "ddddd",
                 0,
                 {"-", "-", "-", "-", "-"},
                 "'2016-3-23' is not a valid integer value"},
        // Tokens.
        ScanCase{"LeadingSpace", " 42", "%d", "d", 1, {"42"}, {}},
        ScanCase{"NoDigitAtStart", "x42", "%d", "d", 0, {"-"}, {}},
        ScanCase{"EmptyData", "", "%d", "d", 0, {"-"}, {}},
        ScanCase{"OnlySpace", " ", "%d", "d", 0, {"-"}, {}},
        ScanCase{"Signs", "+5 -0", "%d %d", "dd", 2, {"5", "0"}, {}},
        ScanCase{"IntStopsAtDot", "3.7", "%d.%d", "dd", 2, {"3", "7"}, {}},
        ScanCase{"IntRange", "-2147483648 2147483647", "%d %d", "dd", 2, {"-2147483648", "2147483647"}, {}},
        ScanCase{"IntTooBig", "2147483648", "%d", "d", 0, {"-"}, "'2147483648' is not a valid integer value"},
        ScanCase{"MalformedInt", "1-2", "%d", "d", 0, {"-"}, "'1-2' is not a valid integer value"},
        ScanCase{"SignsOnly", "+-", "%d", "d", 0, {"-"}, "'+-' is not a valid integer value"},
        ScanCase{"ErrorKeepsEarlierValues",
                 "7/1-2",
                 "%d/%d",
                 "dd",
                 0,
                 {"7", "-"},
                 "'1-2' is not a valid integer value"},
        // Literals.
        ScanCase{"LiteralMatches", "a=5", "a=%d", "d", 1, {"5"}, {}},
        ScanCase{"LiteralRunsOffTheData", "b=5", "a=%d", "d", 0, {"-"}, {}},
        ScanCase{"LiteralSkipsUpToItself", "key: x=9", "=%d", "d", 1, {"9"}, {}},
        ScanCase{"LiteralIsLastData", "5/", "%d/%d", "dd", 1, {"5", "-"}, {}},
        ScanCase{"PatternSpacesSkipped", "1 2", "  %d   %d", "dd", 2, {"1", "2"}, {}},
        ScanCase{"MultiByteLiteral", "2016年3月", "%d年%d", "dd", 2, {"2016", "3"}, {}},
        // Pattern and destinations running out.
        ScanCase{"ExtraDestination", "7", "%d", "dd", 1, {"7", "-"}, {}},
        ScanCase{"LiteralInLastPosition", "5,6", "%d,", "dd", 1, {"5", "-"}, {}},
        ScanCase{"PercentInLastPosition", "5 6", "%d%", "dd", 1, {"5", "-"}, {}},
        ScanCase{"PatternOnlyPercent", "5", "%", "d", 0, {"-"}, {}},
        ScanCase{"EmptyPattern", "5", "", "d", 0, {"-"}, {}},
        ScanCase{"UnknownConversion", "5", "%x", "d", 0, {"-"}, {}},
        ScanCase{"PercentPercent", "%5", "%%%d", "d", 0, {"-"}, {}},
        ScanCase{"FewerDestinations", "1 2 3", "%d %d %d", "dd", 2, {"1", "2"}, {}},
        // %f and %s.
        ScanCase{"Floats", "1.5e3 -.25 7", "%f %f %f", "fff", 3, {"1500", "-0.25", "7"}, {}},
        ScanCase{"FloatThenWord", "2.5kg rest", "%f%s", "fs", 2, {"2.5", "[kg]"}, {}},
        ScanCase{
            "MalformedFloat", "1.2.3", "%f", "f", 0, {"-"}, "'1.2.3' is not a valid floating point value"},
        ScanCase{"FloatBareExponent", "1e", "%f", "f", 0, {"-"}, "'1e' is not a valid floating point value"},
        ScanCase{"Words", "  abc def", "%s %s", "ss", 2, {"[abc]", "[def]"}, {}},
        ScanCase{"WordAfterTrailingSpace", "ab ", "%s %s", "ss", 1, {"[ab]", "-"}, {}},
        ScanCase{
            "MixedKinds", "n=12 w=hello x=0.5", "n=%d w=%s x=%f", "dsf", 3, {"12", "[hello]", "0.5"}, {}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(Sscanf, DestinationOfTheWrongKindIsRefused) {
    std::string word;
    int32_t number = kIntMark;
    EXPECT_THROW(Sscanf("5", "%d", {&word}), std::invalid_argument);
    // Destinations are checked as their conversions come up, not in advance: 5 is already stored
    // when the null pointer is refused.
    EXPECT_THROW(Sscanf("5 6", "%d %d", {&number, static_cast<int32_t*>(nullptr)}), std::invalid_argument);
    EXPECT_EQ(5, number);
}

TEST(Sscanf, LongWordGrowsItsDestination) {
    // The destination starts empty, so Sscanf has to grow it to the full word; a cut at a fixed
    // buffer size would fail the comparison.
    const std::string data(10000, 'w');
    std::string word;
    EXPECT_EQ(1, Sscanf(data, "%s", {&word}));
    EXPECT_EQ(data, word);
}

struct IntCase {
    const char* text;
    std::optional<int32_t> value; // none: conversion error
};

// The whole text must be the number: " 5" is refused here although Sscanf skips leading space
// before %d. One sign and leading zeros are fine, and a value one past either limit throws instead
// of wrapping.
TEST(StrToInt, DecimalWithinTheRange) {
    const IntCase cases[] = {
        {"0", 0},
        {"+7", 7},
        {"-12", -12},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", {}},
        {"-2147483649", {}},
        {"99999999999999999999", {}},
        {"", {}},
        {" 5", {}},
        {"5 ", {}},
        {"abc", {}},
        {"1-2", {}},
        {"-", {}},
        {"+-1", {}},
        {"1.0", {}},
        {"５", {}}, // a full-width digit is not a digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(*c.value, StrToInt(c.text));
        } else {
            // Caught by hand, as EXPECT_THROW would not check the message, which must quote the
            // input unchanged.
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ("'" + std::string(c.text) + "' is not a valid integer value", e.what());
            }
        }
    }
}

struct FloatCase {
    const char* text;
    std::optional<long double> value;
};

// Digits on one side of the point are enough, so "1." and ".5" pass but "." does not. An exponent
// needs digits before and after the e. Unlike C's strtold, the function refuses inf, nan and
// hexadecimal, and 1e99999 is an error, not infinity.
TEST(StrToFloat, DecimalNotationOnly) {
    const FloatCase cases[] = {
        {"1.", 1.0L}, {".5", 0.5L},    {"+2.25", 2.25L}, {"-2.5e-1", -0.25L}, {"1E+3", 1000.0L},
        {"0", 0.0L},  {".", {}},       {"1.2.3", {}},    {"e3", {}},          {"1e+", {}},
        {"--1", {}},  {"1e99999", {}}, {"", {}},         {"1,5", {}},         {"inf", {}},
        {"nan", {}},  {"0x10", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            // Exact comparison works because the accepted values, such as 2.25 and -0.25, have
            // exact binary forms.
            EXPECT_EQ(*c.value, StrToFloat(c.text));
        } else {
            try {
                StrToFloat(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ("'" + std::string(c.text) + "' is not a valid floating point value", e.what());
            }
        }
    }
}

} // namespace
