#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

// A text that is not a number. what() quotes the text:
// "'2016-3-23' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Optional sign and decimal digits, nothing else, within the signed 32-bit
// range. Throws EConvertError otherwise.
int32_t StrToInt(std::string_view text);

// Optional sign, digits with at most one "." (at least one digit in all),
// optional exponent "E"/"e" with optional sign and digits. The separator is
// always "." whatever the locale. Throws EConvertError otherwise or when the
// value is out of the extended range.
long double StrToFloat(std::string_view text);
