#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The peers that may connect: addresses and networks in CIDR form, IPv4 and
// IPv6, separated by commas ("127.0.0.1, 192.168.10.0/24, fd00::/8"). An
// IPv4-mapped IPv6 peer matches its IPv4 entry. An entry that cannot be read
// matches nothing, so a typo never lets anyone in.
class TPeerList {
public:
    // Sixteen bytes in network order; IPv4 as its mapped form ::ffff:a.b.c.d.
    using TAddress = std::array<uint8_t, 16>;

    // Blank text: everyone may connect.
    static TPeerList Parse(std::string_view text);

    bool AllowsEveryone() const { return everyone_; }
    bool Allows(const TAddress& peer) const;
    // A peer given as text; text that is no address is allowed only when
    // everyone is.
    bool Allows(std::string_view peer) const;

    // The entries that could not be read, as written (trimmed).
    const std::vector<std::string>& BadEntries() const { return bad_; }
    // The networks read, each as "address/prefix" (IPv4 in its own form).
    std::vector<std::string> Networks() const;

    // An address as text (IPv4 dotted, IPv6 as inet_pton reads it, no zone):
    // its sixteen bytes, or false.
    static bool ParseAddress(std::string_view text, TAddress& address);

private:
    struct TNetwork {
        TAddress address{};
        int prefix = 0; // leading bits that must match, 0..128
    };

    bool everyone_ = true;
    std::vector<TNetwork> networks_;
    std::vector<std::string> bad_;
};

} // namespace platform
