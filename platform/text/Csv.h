#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One record of comma-separated values (RFC 4180): a field holding a comma,
// a quote or a line break is quoted, its quotes doubled; the record ends
// with a carriage return and a line feed.
std::string CsvRecord(const std::vector<std::string>& fields);

// A field for a file that spreadsheet programs open: text that such a
// program would take for a formula (starting with "=", "+", "-", "@", a tab
// or a carriage return) gets a leading apostrophe, so it shows as the text
// it is and never runs.
std::string SpreadsheetText(std::string_view text);

// The byte-order mark that tells spreadsheet programs a file is UTF-8.
inline constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

} // namespace platform
