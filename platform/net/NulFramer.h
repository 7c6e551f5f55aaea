#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest request before its NUL byte.
inline constexpr std::size_t MaxLineLength = 16384;

// Cuts the bytes a peer sends into requests, each ended by one NUL byte,
// which is dropped. Knows no socket: the connection feeds it what it reads,
// so every reader of requests frames them the same way.
class TNulFramer {
public:
    // Appends bytes as they came from the peer.
    void Feed(std::string_view bytes);

    // The next whole request, without its NUL byte; none until more bytes
    // come. Throws std::runtime_error "Max line length exceeded." once for a
    // request of more than maxLength bytes, whether its NUL came already or
    // not; the rest of that request up to its NUL is then skipped, so the
    // request after it is read as usual.
    std::optional<std::string> Next(std::size_t maxLength = MaxLineLength);

    // Drops every byte held (the connection is closed).
    void Clear();

    // Bytes held that belong to no whole request yet.
    std::size_t Pending() const { return input_.size(); }

private:
    std::string input_;
    bool discarding_ = false; // inside a request already rejected as too long
};

} // namespace platform
