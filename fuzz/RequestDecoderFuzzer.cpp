// The request decoder on any bytes, against an oracle written the other way
// round: each character is read naively and must re-encode to exactly the
// bytes it came from.
//
// Whatever the input, the result is well-formed UTF-8. When every character
// of the input is in shortest form and at most U+10FFFF (surrogates allowed,
// as the PMS sends them in pairs), the result holds those characters in
// order, a pair of surrogates as one character and a lone one as U+FFFD;
// otherwise the result is empty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "server/RequestDecoderUnit.h"

namespace {

using fuzzsupport::Expect;

struct Character {
    char32_t Value;
    std::size_t Length;
};

std::string Encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
bool IsHigh(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The character at pos when it is written in its shortest form.
std::optional<Character> ReadShortest(std::string_view s, std::size_t pos, bool allowSurrogates) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x06 ? 2
                               : (lead >> 4) == 0x0E ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || s.size() - pos < length)
        return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[pos + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value > 0x10FFFF || (!allowSurrogates && IsSurrogate(value)))
        return std::nullopt;
    if (Encode(value) != s.substr(pos, length))
        return std::nullopt;
    return Character{value, length};
}

bool WellFormed(std::string_view s, bool allowSurrogates) {
    for (std::size_t pos = 0; pos < s.size();) {
        const auto c = ReadShortest(s, pos, allowSurrogates);
        if (!c)
            return false;
        pos += c->Length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = DecodeRequest(in);

    Expect(WellFormed(out, false), "the decoded text is not well-formed UTF-8");
    const bool accepted = WellFormed(in, true);
    Expect(accepted == (!out.empty() || in.empty()), accepted ? "well-formed request decoded to nothing"
                                                              : "broken or overlong request decoded to text");
    if (!accepted)
        return 0;

    std::size_t o = 0;
    for (std::size_t i = 0; i < in.size();) {
        const Character a = *ReadShortest(in, i, true);
        const auto c = o < out.size() ? ReadShortest(out, o, false) : std::nullopt;
        Expect(c.has_value(), "decoded text ends early");
        char32_t expected = a.Value;
        i += a.Length;
        if (IsHigh(a.Value) && i < in.size()) {
            const auto b = ReadShortest(in, i, true);
            if (b && IsLow(b->Value)) {
                expected = 0x10000 + ((a.Value - 0xD800) << 10) + (b->Value - 0xDC00);
                i += b->Length;
            }
        }
        if (IsSurrogate(expected))
            expected = 0xFFFD;
        Expect(c->Value == expected, "decoded character the request did not hold");
        o += c->Length;
    }
    Expect(o == out.size(), "decoded text holds more than the request");
    return 0;
}
