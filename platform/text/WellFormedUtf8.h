#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text made well-formed UTF-8 for storing: a surrogate pair written as two
// three-byte sequences (as a character reference per half gives) becomes the
// one character it encodes; a lone surrogate and every byte that starts no
// valid sequence become U+FFFD. Well-formed text comes back unchanged.
std::string WellFormedUtf8(std::string_view text);

} // namespace platform
