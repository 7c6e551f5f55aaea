#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/network_v6.hpp>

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
    // Blank text: everyone may connect.
    static TPeerList Parse(std::string_view text);

    bool AllowsEveryone() const { return everyone_; }
    bool Allows(const asio::ip::address& peer) const;
    // A peer given as text; text that is no address is allowed only when
    // everyone is.
    bool Allows(std::string_view peer) const;

    // The entries that could not be read, as written (trimmed).
    const std::vector<std::string>& BadEntries() const { return bad_; }
    // The networks read, each as "address/prefix" (IPv4 in its own form).
    std::vector<std::string> Networks() const;

    // An address as text: IPv4 dotted, IPv6 without a zone.
    static bool ParseAddress(std::string_view text, asio::ip::address& address);

private:
    bool everyone_ = true;
    // IPv4 entries as their mapped IPv6 networks, so both kinds of peer
    // compare alike.
    std::vector<asio::ip::network_v6> networks_;
    std::vector<std::string> bad_;
};

} // namespace platform
