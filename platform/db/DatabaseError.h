#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// An error of the database or of the way to it; what() is the message that
// gets logged.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::string state = {})
        : std::runtime_error(message), state_(std::move(state)) {}
    // The server's SQLSTATE; empty when the error did not come from a server.
    const std::string& State() const { return state_; }

private:
    std::string state_;
};

} // namespace platform
