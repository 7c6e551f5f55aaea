#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/RequestDecoderUnit.h"

namespace {

struct DecodeCase {
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string bytes;
    std::string text;
};

const std::string Empty;
const std::string Replacement = "\xEF\xBF\xBD";
const std::string Grinning = "\xF0\x9F\x98\x80";             // U+1F600
const std::string GrinningCesu = "\xED\xA0\xBD\xED\xB8\x80"; // the same as two surrogates
const std::string RareHan = "\xF0\xA0\x80\x80";              // U+20000

class DecodeRequestTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRequestTest, DecodesByTheRule) {
    EXPECT_EQ(DecodeRequest(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRequestTest,
    ::testing::Values(
        DecodeCase{"Ascii", "<A type=\"ReadCard\"/>\r\n", "<A type=\"ReadCard\"/>\r\n"},
        DecodeCase{"EmptyRequest", "", ""}, DecodeCase{"TwoByte", "caf\xC3\xA9", "caf\xC3\xA9"},
        DecodeCase{"ThreeByteChinese", "\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89"},
        DecodeCase{"FourByteEmoji", "a" + Grinning + "b", "a" + Grinning + "b"},
        DecodeCase{"FourByteRareHan", RareHan, RareHan},
        DecodeCase{"HighestCharacter", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        DecodeCase{"CesuPairIsOneCharacter", "x" + GrinningCesu + "y", "x" + Grinning + "y"},
        DecodeCase{"LoneHighSurrogate",
                   "a\xED\xA0\xBD"
                   "b",
                   "a" + Replacement + "b"},
        DecodeCase{"LoneLowSurrogate", "\xED\xB8\x80", Replacement},
        DecodeCase{"LowBeforeHighIsTwoLones", "\xED\xB8\x80\xED\xA0\xBD", Replacement + Replacement},
        DecodeCase{"LowestOfEachLength", std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10),
                   std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10)},
        DecodeCase{"HighestBelowSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        DecodeCase{"LowestAboveSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        // Overlong forms would smuggle in what a check on the bytes looks for.
        DecodeCase{"OverlongLetterInType",
                   "type=\"Read\xC1\x83"
                   "ard\"",
                   Empty},
        DecodeCase{"OverlongLessThan",
                   "\xC0\xBC"
                   "A/\xC0\xBE",
                   Empty},
        DecodeCase{"OverlongNul",
                   "a\xC0\x80"
                   "b",
                   Empty},
        DecodeCase{"OverlongThreeByte", "\xE0\x81\x81", Empty},
        DecodeCase{"OverlongThreeByteHighest", "\xE0\x9F\xBF", Empty},
        DecodeCase{"OverlongFourByte", "\xF0\x80\x81\x81", Empty},
        DecodeCase{"OverlongFourByteHighest", "\xF0\x8F\xBF\xBF", Empty},
        DecodeCase{"ContinuationAsLead", "\x81\x81", Empty},
        DecodeCase{"HighContinuationAsLead", "ok\xBF\xBF\xBF", Empty},
        DecodeCase{"LeadF5", "\xF5\x80\x80\x80", Empty}, DecodeCase{"LeadF8", "\xF8\x88\x80\x80\x80", Empty},
        DecodeCase{"LeadFE", "\xFE", Empty},
        DecodeCase{"LeadFF",
                   "a\xFF"
                   "b",
                   Empty},
        DecodeCase{"BadContinuation", "ab\xC3\x28", Empty}, DecodeCase{"CutOffTwoByte", "abc\xC3", Empty},
        DecodeCase{"CutOffThreeByte", "abc\xE5\xBC", Empty},
        DecodeCase{"CutOffFourByte", "abc\xF0\x9F\x98", Empty},
        DecodeCase{"FourByteBadContinuation", "\xF0\x9F\x28\x80", Empty},
        DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", Empty},
        // "张三" in the 8-bit Chinese code page: 0xD5 is a two-byte lead, 0xC5 no continuation.
        DecodeCase{"GbkBytes", "<G>\xD5\xC5\xC8\xFD</G>", Empty},
        DecodeCase{"Latin1Bytes", "Jos\xE9 ", Empty}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

} // namespace
