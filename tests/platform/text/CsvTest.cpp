#include "platform/text/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        std::vector<std::string> fields;
        const char* record;
    } cases[] = {
        {{}, "\r\n"},
        {{""}, "\r\n"},
        {{"000101", "张三", ""}, "000101,张三,\r\n"},
        {{"Desk, 2", "O\"Brien"}, "\"Desk, 2\",\"O\"\"Brien\"\r\n"},
        {{"two\r\nlines", "a\nb"}, "\"two\r\nlines\",\"a\nb\"\r\n"},
        {{" blank ", "'quote"}, " blank ,'quote\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CsvRecord(c.fields), c.record);
    }
}

TEST(Csv, TextThatASpreadsheetWouldRunStaysText) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"a=b", "a=b"},
        {"201603232200000101", "201603232200000101"},
        {"", ""},
        {"王五", "王五"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::SpreadsheetText(c.text), c.field) << c.text;
    }
}

} // namespace
