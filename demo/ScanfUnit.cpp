#include "ScanfUnit.h"

#include "ConvertUnit.h"

#include <cstddef>
#include <stdexcept>

namespace {

using Pos = std::ptrdiff_t;

// A character at pos, or 0 past either end: such positions match nothing.
char At(std::string_view text, Pos pos) {
    return pos >= 0 && pos < static_cast<Pos>(text.size()) ? text[static_cast<size_t>(pos)] : '\0';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool InIntToken(char c) {
    return c == '+' || c == '-' || IsDigit(c);
}

bool InFloatToken(char c) {
    return InIntToken(c) || c == '.' || c == 'E' || c == 'e';
}

template <typename T> T* Target(const TScanfDest& dest, size_t index) {
    T* const* target = std::get_if<T*>(&dest);
    if (target == nullptr || *target == nullptr)
        throw std::invalid_argument("Sscanf: destination " + std::to_string(index + 1) +
                                    " does not fit its conversion");
    return *target;
}

} // namespace

int Sscanf(std::string_view data, std::string_view pattern, const std::vector<TScanfDest>& destinations) {
    const Pos dataLast = static_cast<Pos>(data.size()) - 1;
    const Pos patternLast = static_cast<Pos>(pattern.size()) - 1;
    Pos dp = 0;
    Pos pp = 0;
    int count = 0;

    for (size_t index = 0; index < destinations.size(); ++index) {
        // Find the next conversion, passing the literals before it.
        char conversion = 0;
        while (conversion == 0) {
            while (pp < patternLast && At(pattern, pp) == ' ')
                ++pp;
            if (pp >= patternLast)
                return count;
            if (At(pattern, pp) == '%') {
                conversion = At(pattern, pp + 1);
                if (conversion != 'd' && conversion != 'f' && conversion != 's')
                    return count;
                pp += 2;
            } else {
                const char literal = At(pattern, pp);
                while (dp < dataLast && At(data, dp) != literal)
                    ++dp;
                ++dp;
                if (dp > dataLast)
                    return count;
                ++pp;
            }
        }

        // Read the token.
        while (dp < dataLast && At(data, dp) == ' ')
            ++dp;
        const Pos start = dp;
        if (conversion == 'd') {
            while (InIntToken(At(data, dp)))
                ++dp;
        } else if (conversion == 'f') {
            while (InFloatToken(At(data, dp)))
                ++dp;
        } else {
            while (dp <= dataLast && At(data, dp) != ' ')
                ++dp;
        }
        if (dp == start)
            return count;
        const std::string_view token =
            data.substr(static_cast<size_t>(start), static_cast<size_t>(dp - start));

        // Store it.
        const TScanfDest& dest = destinations[index];
        if (conversion == 'd') {
            int32_t* target = Target<int32_t>(dest, index);
            *target = StrToInt(token);
        } else if (conversion == 'f') {
            long double* target = Target<long double>(dest, index);
            *target = StrToFloat(token);
        } else {
            Target<std::string>(dest, index)->assign(token);
        }
        ++count;
    }
    return count;
}
