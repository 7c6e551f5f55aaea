#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Where one conversion goes: "%d" an int32_t, "%f" an extended float,
// "%s" a string (grown to fit the word, so it cannot overflow).
using TScanfDest = std::variant<int32_t*, long double*, std::string*>;

// Pulls values out of data by pattern, one destination per conversion, and
// returns how many it stored. Stops quietly when the data or the pattern
// runs out or does not match; later destinations are left untouched.
// A token that is not a valid number throws EConvertError (values stored
// before it stay stored). A destination of the wrong kind for its conversion,
// or a null one, throws std::invalid_argument.
//
// Its rules differ from the C library's:
//  - spaces in the pattern are skipped; a literal skips the data up to and
//    past its first occurrence (and fails only when that runs off the end);
//  - nothing in the pattern's last character is ever looked at;
//  - a %d token is every "+", "-" and digit in a row, so "2016-3-23" is one
//    (bad) token; a %f token adds ".", "E" and "e"; %s runs to a space.
int Sscanf(std::string_view data, std::string_view pattern, const std::vector<TScanfDest>& destinations);
