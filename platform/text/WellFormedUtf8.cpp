#include "platform/text/WellFormedUtf8.h"

#include <cstdint>

namespace platform {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code point of the sequence at text[i] and its length, surrogates
// included; length 0 when no sequence starts there.
struct TSequence {
    uint32_t codePoint = 0;
    std::size_t length = 0;
};

TSequence SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const std::size_t left = text.size() - i;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    uint32_t codePoint = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (left < length) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!Continuation(byte(k))) {
            return {};
        }
        codePoint = (codePoint << 6) | (byte(k) & 0x3F);
    }
    if (codePoint < least || codePoint > 0x10FFFF) {
        return {};
    }
    return {codePoint, length};
}

bool HighSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool LowSurrogate(uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, uint32_t c) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

std::string WellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const TSequence here = SequenceAt(text, i);
        if (here.length == 0) {
            out += Replacement;
            ++i;
            continue;
        }
        if (HighSurrogate(here.codePoint) && i + here.length < text.size()) {
            const TSequence next = SequenceAt(text, i + here.length);
            if (next.length != 0 && LowSurrogate(next.codePoint)) {
                AppendUtf8(out, 0x10000 + ((here.codePoint - 0xD800) << 10) + (next.codePoint - 0xDC00));
                i += here.length + next.length;
                continue;
            }
        }
        if (HighSurrogate(here.codePoint) || LowSurrogate(here.codePoint)) {
            out += Replacement;
        } else {
            out.append(text, i, here.length);
        }
        i += here.length;
    }
    return out;
}

} // namespace platform
