#include "platform/text/WellFormedUtf8.h"

#include <gtest/gtest.h>

#include <string>

using platform::WellFormedUtf8;

namespace {

struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(WellFormedUtf8, MendsSurrogatesAndBrokenBytesAndKeepsTheRest) {
    const std::string fffd = "\xEF\xBF\xBD";
    const Utf8Case cases[] = {
        {"ascii", "Ann 01", "Ann 01"},
        {"chinese", "王五", "王五"},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", "Ann\xED\xA0\x80", "Ann" + fffd},
        {"lone low surrogate", "\xED\xB8\x80x", fffd + "x"},
        {"pair as two sequences", "a\xED\xA0\xBD\xED\xB8\x80z", "a\xF0\x9F\x98\x80z"},
        {"low before high", "\xED\xB8\x80\xED\xA0\xBD", fffd + fffd},
        {"two highs", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", fffd + "\xF0\x9F\x98\x80"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + fffd + "b"},
        {"truncated at the end", "a\xE7\x8E", "a" + fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(WellFormedUtf8(c.in), c.out) << c.name;
        // What comes out is its own answer.
        EXPECT_EQ(WellFormedUtf8(c.out), c.out) << c.name;
    }
}

} // namespace
