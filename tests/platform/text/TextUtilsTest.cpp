#include "platform/text/TextUtils.h"
#include "platform/text/ConvertError.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace platform;

namespace {

struct IntCase {
    const char* text;
    int32_t value;
};

TEST(StrToInt, ReadsDecimalAndHexadecimalForms) {
    const IntCase cases[] = {
        {"0", 0},
        {"8886", 8886},
        {"+12", 12},
        {"-12", -12},
        {"  42\t", 42},
        {"0x22B6", 8886},
        {"0X22b6", 8886},
        {"$22B6", 8886},
        {"-$10", -16},
        {"007", 7},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"$7FFFFFFF", std::numeric_limits<int32_t>::max()},
        {"$FFFFFFFF", -1}, // a hexadecimal value is a 32-bit pattern
        {"0x80000000", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt(c.text), c.value);
        int32_t out = 0;
        EXPECT_TRUE(TryStrToInt(c.text, out));
        EXPECT_EQ(out, c.value);
        EXPECT_EQ(StrToIntDef(c.text, -99), c.value);
    }
}

TEST(StrToInt, RejectsMalformedTextQuotingIt) {
    const char* bad[] = {"",    "   ",        "abc",         "yes",        "12a", "1 2", "0x",
                         "$",   "+",          "-",           "--1",        "+-1", "1.5", "0xG1",
                         "$-1", "2147483648", "-2147483649", "$100000000", "- 1", "1e3", "\xE4\xB8\x80"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            StrToInt(text);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
        int32_t out = 1234;
        EXPECT_FALSE(TryStrToInt(text, out));
        EXPECT_EQ(out, 1234) << "left untouched on failure";
        EXPECT_EQ(StrToIntDef(text, -7), -7);
    }
}

// Reads an escaped text back, as someone reading the log would.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'r' || kind == 'n' || kind == 't' || kind == '\\') {
            out += kind == 'r' ? '\r' : kind == 'n' ? '\n' : kind == 't' ? '\t' : '\\';
        } else if (kind == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (kind == 'u') {
            const auto c = static_cast<unsigned>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
            if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (c & 0x3F));
            i += 4;
        }
    }
    return out;
}

TEST(EscapeControls, WritesControlCharactersVisiblyAndLeavesTheRest) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"房间(01) <A b=\"c\">&amp; 100%", "房间(01) <A b=\"c\">&amp; 100%"},
        {"Eve\r\n2016-12-17 10:00:00 发卡成功", "Eve\\r\\n2016-12-17 10:00:00 发卡成功"},
        // A typed backslash and "n" against a real line break.
        {"Eve\\r\\n2016-12-17 10:00:00", "Eve\\\\r\\\\n2016-12-17 10:00:00"},
        {"C:\\x00\\", "C:\\\\x00\\\\"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\x01\x1b[2J\x1f\x7f", "\\t\\x01\\x1b[2J\\x1f\\x7f"},
        {"x\xC2\x85y\xC2\x80\xC2\x9F", "x\\u0085y\\u0080\\u009f"},
        // Line and paragraph separators, direction marks, embeddings,
        // overrides and isolates.
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"\u200E\u200F\u202A\u202B\u202C\u202D\u202E", "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        // Their neighbours are printable: en dash, bullet, narrow no-break
        // space, word joiner, invisible plus.
        {"\u2013\u2022\u202F\u2060\u2064\u206A", "\u2013\u2022\u202F\u2060\u2064\u206A"},
        {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"}, // no-break space and (c) are printable
        {"\xC2", "\xC2"},                         // a cut-off lead stays as it is
        {"\xE2\x80", "\xE2\x80"},
        {"\xFF\xC0\x80", "\xFF\xC0\x80"}, // so do bytes that are no UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
        EXPECT_EQ(Unescape(EscapeControls(c.in)), c.in) << "reads back to the one text: " << c.in;
    }
}

TEST(StrToInt, QuotesTheTextAsItCame) {
    // Escaped once, where the message is logged; escaped here too, a
    // backslash would be doubled twice.
    try {
        StrToInt("01\r\n2026-12-17 10:00:02 完成一次操作");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'01\r\n2026-12-17 10:00:02 完成一次操作' is not a valid integer value");
    }
}

TEST(StrToInt64, CoversTheWholeRange) {
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(StrToInt64("1603231412345"), 1603231412345);
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("0x100000000"), 4294967296);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
    EXPECT_THROW(StrToInt64("12x"), EConvertError);
}

TEST(Trim, DropsBlanksAndControlCharactersAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"  \t\r\n", ""},
        {" a b ", "a b"}, {"\x01pass\x1f", "pass"},
        {"x", "x"},       {" \xE5\xAF\x86 ", "\xE5\xAF\x86"}, // UTF-8 bytes are above the blank
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Trim(in), out) << in;
}

TEST(TrimBlanks, DropsSpacesTabsAndLineBreaksButKeepsOtherControls) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" a b ", "a b"},
        {"\x01pass\x1f", "\x01pass\x1f"},
        {"\t10.0.0.0/8\r\n", "10.0.0.0/8"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TrimBlanks(in), out) << in;
}

TEST(SameText, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(SameText("DoorlockOption", "doorlockoption"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("COM1", "COM12"));
    EXPECT_FALSE(SameText("a", "b"));
    EXPECT_FALSE(SameText("[", "{"));               // differ by the same bit as a letter's case
    EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89")); // non-ASCII compared exactly
}

TEST(IntToStr, WritesDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-8886), "-8886");
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

} // namespace
