#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A text that cannot become a number or a date-time. what() quotes the text.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform
