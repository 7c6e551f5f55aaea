#include "platform/text/TextUtils.h"

#include "platform/text/ConvertError.h"

#include <limits>

namespace platform {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses into a 64-bit value of `bits` width. Decimal values must fit the
// signed range; hexadecimal ones are bit patterns of that width, so "$FFFFFFFF"
// reads as -1 for 32 bits.
bool ParseInteger(std::string_view text, int bits, int64_t& out) {
    std::string_view s = text;
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);

    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }

    bool hex = false;
    if (!s.empty() && s.front() == '$') {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;

    const uint64_t unsignedMax =
        bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    const uint64_t signedMax = unsignedMax >> 1;
    const uint64_t limit = hex ? unsignedMax : signedMax + (negative ? 1 : 0);
    const uint64_t base = hex ? 16 : 10;

    uint64_t value = 0;
    for (char c : s) {
        const int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return false;
        if (value > (limit - static_cast<uint64_t>(digit)) / base)
            return false;
        value = value * base + static_cast<uint64_t>(digit);
    }

    uint64_t bitsValue = negative ? ~value + 1 : value;
    // Sign-extend the `bits`-wide pattern into 64 bits.
    if (bits < 64) {
        bitsValue &= unsignedMax;
        if (bitsValue & (uint64_t{1} << (bits - 1)))
            bitsValue |= ~unsignedMax;
    }
    out = static_cast<int64_t>(bitsValue);
    return true;
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    // Quoted as it came; the log escapes it where it is written.
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

} // namespace

int32_t StrToInt(std::string_view text) {
    int64_t value = 0;
    if (!ParseInteger(text, 32, value))
        ThrowNotInteger(text);
    return static_cast<int32_t>(value);
}

int64_t StrToInt64(std::string_view text) {
    int64_t value = 0;
    if (!ParseInteger(text, 64, value))
        ThrowNotInteger(text);
    return value;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
    int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

bool TryStrToInt(std::string_view text, int32_t& out) {
    int64_t value = 0;
    if (!ParseInteger(text, 32, value))
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

std::string Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return std::string(text.substr(first, last - first));
}

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

namespace {

// Characters beyond the C1 range that viewers take as line or paragraph ends
// or that turn the direction of the text around them: U+2028, U+2029, the
// marks U+200E and U+200F, the embeddings and overrides U+202A..U+202E and
// the isolates U+2066..U+2069. All lie in E2 80 xx and E2 81 xx.
bool IsLayoutCharacter(unsigned second, unsigned third) {
    if (second == 0x80)
        return third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE);
    return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

void AppendUnicodeEscape(std::string& out, unsigned codePoint) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += Hex[(codePoint >> shift) & 0x0F];
}

} // namespace

std::string EscapeControls(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto byte = [&text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = byte(i);
        if (c == '\\') {
            // A typed backslash and "n" must not read back as a line break.
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
        } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            // U+0080..U+009F, which some viewers take as a line end (U+0085).
            AppendUnicodeEscape(out, byte(++i));
        } else if (c == 0xE2 && IsLayoutCharacter(byte(i + 1), byte(i + 2))) {
            AppendUnicodeEscape(out, 0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace platform
