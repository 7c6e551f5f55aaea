// The demo's text scanner with any data, any pattern and destinations of
// every kind in any order.
//
// Input: byte 0 the pattern's length, bytes 1-2 the kinds of eight
// destinations (two bits each: integer, float, string, none), then the
// pattern, then the data.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ConvertUnit.h"
#include "FuzzSupport.h"
#include "ScanfUnit.h"

namespace {

using fuzzsupport::Expect;

constexpr int32_t IntMark = -123456789;
constexpr long double FloatMark = -1.5e300L;
const std::string StringMark = "(untouched)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const size_t patternSize = std::min<size_t>(data[0], size - 3);
    const unsigned kinds = data[1] | (data[2] << 8);
    const std::string_view pattern(reinterpret_cast<const char*>(data) + 3, patternSize);
    const std::string_view text(reinterpret_cast<const char*>(data) + 3 + patternSize,
                                size - 3 - patternSize);

    constexpr size_t Count = 8;
    int32_t ints[Count];
    long double floats[Count];
    std::string strings[Count];
    std::vector<TScanfDest> destinations;
    for (size_t i = 0; i < Count; ++i) {
        ints[i] = IntMark;
        floats[i] = FloatMark;
        strings[i] = StringMark;
        switch ((kinds >> (2 * i)) & 0x03) {
        case 0:
            destinations.emplace_back(&ints[i]);
            break;
        case 1:
            destinations.emplace_back(&floats[i]);
            break;
        case 2:
            destinations.emplace_back(&strings[i]);
            break;
        default:
            destinations.emplace_back(static_cast<int32_t*>(nullptr));
            break;
        }
    }

    int stored = 0;
    try {
        stored = Sscanf(text, pattern, destinations);
    } catch (const EConvertError&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    Expect(stored >= 0 && static_cast<size_t>(stored) <= Count, "a count outside the destinations");
    // Destinations after the last one stored are left as they were.
    for (size_t i = static_cast<size_t>(stored); i < Count; ++i)
        Expect(ints[i] == IntMark && floats[i] == FloatMark && strings[i] == StringMark,
               "a destination past the count was changed");
    // A string token never holds a space and never reaches past the data.
    for (size_t i = 0; i < static_cast<size_t>(stored); ++i)
        if (strings[i] != StringMark)
            Expect(strings[i].find(' ') == std::string::npos && strings[i].size() <= text.size(),
                   "a string token holds a space or is longer than the data");
    return 0;
}
