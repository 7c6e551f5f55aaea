#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Decimal with optional sign, or hexadecimal with a "0x" or "$" prefix, with
// blanks around allowed. Throws EConvertError ("'abc' is not a valid integer
// value") on anything else, an empty text or a value out of range.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// As above, but gives def instead of throwing.
int32_t StrToIntDef(std::string_view text, int32_t def);

// Whether text is a whole number by the rules of StrToInt; stores it in out.
bool TryStrToInt(std::string_view text, int32_t& out);

// Drops every character up to and including the space (blanks and control
// characters) at both ends.
std::string Trim(std::string_view text);

// Drops spaces, tabs and line breaks at both ends; other control characters
// stay (a setting's text keeps what could be wrong with it).
std::string_view TrimBlanks(std::string_view text);

// ASCII letters compared without regard to case; everything else exactly.
bool SameText(std::string_view a, std::string_view b);

std::string IntToStr(int64_t value);

// Text from outside made fit for one log line: control characters (C0, DEL
// and the C1 range) and the characters that end a line or turn the text's
// direction in some viewers (U+2028, U+2029, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) become visible escapes ("\r", "\n", "\t", "\x00",
// "\u0085", "\u202e"), and a backslash becomes "\\", so every escaped text
// reads back to the one text it came from and none can start a line of its
// own. Everything else, invalid UTF-8 included, stays as it is.
std::string EscapeControls(std::string_view text);

} // namespace platform
