#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/NulFramer.h"

namespace {

using platform::MaxLineLength;
using platform::TNulFramer;

const std::string Nul(1, '\0');

// What one call of Next gave: a request, nothing yet, or the error's text.
struct Step {
    enum Kind { Request, Nothing, Error } kind;
    std::string text;
    bool operator==(const Step&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Step& s) {
        const char* names[] = {"Request", "Nothing", "Error"};
        return os << names[s.kind] << "(" << s.text.size() << " bytes: " << s.text.substr(0, 40) << ")";
    }
};

Step Req(std::string text) {
    return {Step::Request, std::move(text)};
}
const Step None{Step::Nothing, ""};
const Step TooLong{Step::Error, "Max line length exceeded."};

// Feeds each chunk in turn and calls Next until it gives nothing.
std::vector<Step> Frame(const std::vector<std::string>& chunks) {
    TNulFramer framer;
    std::vector<Step> steps;
    for (const std::string& chunk : chunks) {
        framer.Feed(chunk);
        for (;;) {
            try {
                const std::optional<std::string> request = framer.Next();
                if (!request) {
                    steps.push_back(None);
                    break;
                }
                steps.push_back(Req(*request));
            } catch (const std::runtime_error& error) {
                steps.push_back({Step::Error, error.what()});
            }
        }
    }
    return steps;
}

struct FramingCase {
    friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Step> steps;
};

class NulFramerTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(NulFramerTest, CutsRequestsAtTheirNulByte) {
    EXPECT_EQ(Frame(GetParam().chunks), GetParam().steps);
}

const std::string Longest(MaxLineLength, 'x');
const std::string OneTooMany(MaxLineLength + 1, 'y');

INSTANTIATE_TEST_SUITE_P(
    Table, NulFramerTest,
    ::testing::Values(
        FramingCase{"OneRequest", {"<a/>" + Nul}, {Req("<a/>"), None}},
        FramingCase{"NothingBeforeTheNul", {"abc"}, {None}},
        FramingCase{"EmptyRequest", {Nul}, {Req(""), None}},
        FramingCase{"LineBreaksBelongToTheRequest", {"a\r\nb\n" + Nul}, {Req("a\r\nb\n"), None}},
        FramingCase{"TwoRequestsInOneChunk", {"a" + Nul + "b" + Nul}, {Req("a"), Req("b"), None}},
        FramingCase{"BytesAfterTheNulStartTheNextRequest",
                    {"a" + Nul + "b", "c" + Nul},
                    {Req("a"), None, Req("bc"), None}},
        FramingCase{"RequestSplitOverChunks", {"<a", "b", "/>" + Nul}, {None, None, Req("<ab/>"), None}},
        FramingCase{"LongestRequest", {Longest + Nul}, {Req(Longest), None}},
        FramingCase{"LongestRequestInPieces",
                    {Longest.substr(0, 4096), Longest.substr(4096), Nul},
                    {None, None, Req(Longest), None}},
        FramingCase{
            "OneByteTooManyWithItsNul", {OneTooMany + Nul + "next" + Nul}, {TooLong, Req("next"), None}},
        FramingCase{"OneByteTooManyBeforeItsNulCame",
                    {OneTooMany, "still the same request", "z" + Nul + "next" + Nul},
                    {TooLong, None, None, Req("next"), None}},
        FramingCase{"TooManyWithoutNulIsReportedOnce",
                    {OneTooMany, OneTooMany, OneTooMany},
                    {TooLong, None, None, None}},
        FramingCase{"TooLongThenEmptyRequest", {OneTooMany, Nul + Nul}, {TooLong, None, Req(""), None}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(NulFramerLimitTest, LimitIsTheCallersAndClearDropsEverything) {
    TNulFramer framer;
    framer.Feed("abcd" + Nul);
    EXPECT_THROW(framer.Next(3), std::runtime_error);
    framer.Feed("abc" + Nul + "rest");
    EXPECT_EQ(framer.Next(3), std::optional<std::string>("abc"));
    EXPECT_EQ(framer.Pending(), 4u);

    framer.Feed("abcdef");
    EXPECT_THROW(framer.Next(3), std::runtime_error);
    framer.Clear();
    EXPECT_EQ(framer.Pending(), 0u);
    // After Clear the rejected request's tail is no longer being skipped.
    framer.Feed("ok" + Nul);
    EXPECT_EQ(framer.Next(3), std::optional<std::string>("ok"));
}

} // namespace
