#include "ConvertUnit.h"

#include <charconv>
#include <limits>
#include <string>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Number of digits from pos on.
size_t DigitRun(std::string_view text, size_t pos) {
    size_t n = 0;
    while (pos + n < text.size() && IsDigit(text[pos + n]))
        ++n;
    return n;
}

[[noreturn]] void Fail(std::string_view text, const char* what) {
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what + " value");
}

} // namespace

int32_t StrToInt(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos == text.size() || DigitRun(text, pos) != text.size() - pos)
        Fail(text, "integer");
    // Accumulate towards the negative side, which holds one more value.
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        value = value * 10 - (text[pos] - '0');
        if (value < int64_t{std::numeric_limits<int32_t>::min()})
            Fail(text, "integer");
    }
    if (!negative) {
        value = -value;
        if (value > int64_t{std::numeric_limits<int32_t>::max()})
            Fail(text, "integer");
    }
    return static_cast<int32_t>(value);
}

long double StrToFloat(std::string_view text) {
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    const size_t mantissaStart = pos;
    size_t digits = DigitRun(text, pos);
    pos += digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t fraction = DigitRun(text, pos);
        digits += fraction;
        pos += fraction;
    }
    if (digits == 0)
        Fail(text, "floating point");
    if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        const size_t exponent = DigitRun(text, pos);
        if (exponent == 0)
            Fail(text, "floating point");
        pos += exponent;
    }
    if (pos != text.size())
        Fail(text, "floating point");

    // from_chars takes no leading "+" and is independent of the locale.
    long double value = 0;
    const char* first = text.data() + mantissaStart;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        Fail(text, "floating point");
    return text[0] == '-' ? -value : value;
}
