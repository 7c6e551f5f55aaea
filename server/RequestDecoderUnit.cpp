#include "server/RequestDecoderUnit.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

bool IsContinuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the sequence a lead byte starts and the range its second
// byte must lie in, so that only the shortest form of a value up to
// U+10FFFF passes; 0 for a byte that cannot start a sequence.
struct LeadRule {
    std::size_t Length;
    unsigned char SecondLow;
    unsigned char SecondHigh;
};

LeadRule RuleFor(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF}; // 0xED keeps the surrogates the PMS sends as pairs
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The request as UTF-16 code units, the way the PMS side counts them; none
// when a sequence is broken or cut off.
std::optional<std::vector<char16_t>> ToUtf16(std::string_view bytes) {
    std::vector<char16_t> units;
    units.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            units.push_back(lead);
            ++i;
            continue;
        }
        const LeadRule rule = RuleFor(lead);
        if (rule.Length == 0 || bytes.size() - i < rule.Length) {
            return std::nullopt;
        }
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < rule.SecondLow || second > rule.SecondHigh) {
            return std::nullopt;
        }
        char32_t value = rule.Length == 4 ? (lead & 0x07) : rule.Length == 3 ? (lead & 0x0F) : (lead & 0x1F);
        for (std::size_t k = 1; k < rule.Length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (!IsContinuation(next)) {
                return std::nullopt;
            }
            value = (value << 6) | (next & 0x3F);
        }
        i += rule.Length;
        if (value >= 0x10000) {
            value -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(value));
        }
    }
    return units;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string DecodeRequest(std::string_view bytes) {
    const auto units = ToUtf16(bytes);
    if (!units) {
        return {};
    }
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < units->size(); ++i) {
        const char32_t unit = (*units)[i];
        if (IsHighSurrogate(unit) && i + 1 < units->size() && IsLowSurrogate((*units)[i + 1])) {
            const char32_t low = (*units)[++i];
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(text, 0xFFFD);
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}
