#include "platform/net/NulFramer.h"

#include <stdexcept>

namespace platform {

void TNulFramer::Feed(std::string_view bytes) {
    input_.append(bytes);
}

std::optional<std::string> TNulFramer::Next(std::size_t maxLength) {
    if (discarding_) {
        // The rest of a request that was already rejected as too long.
        const auto nul = input_.find('\0');
        if (nul == std::string::npos) {
            input_.clear();
            return std::nullopt;
        }
        input_.erase(0, nul + 1);
        discarding_ = false;
    }
    const auto nul = input_.find('\0');
    if (nul != std::string::npos) {
        if (nul > maxLength) {
            input_.erase(0, nul + 1);
            throw std::runtime_error("Max line length exceeded.");
        }
        std::string line = input_.substr(0, nul);
        input_.erase(0, nul + 1);
        return line;
    }
    if (input_.size() > maxLength) {
        // Drop what came so far and skip the rest of this request, so a
        // connection kept open can carry on with the next one.
        input_.clear();
        discarding_ = true;
        throw std::runtime_error("Max line length exceeded.");
    }
    return std::nullopt;
}

void TNulFramer::Clear() {
    input_.clear();
    discarding_ = false;
}

} // namespace platform
