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
    static TPeerList Parse(std::string_view text); // blank: everyone may connect

    bool AllowsEveryone() const { return everyone_; }
    bool Allows(const asio::ip::address& peer) const;
    bool Allows(std::string_view peer) const; // text that is no address: only when everyone is
    const std::vector<std::string>& BadEntries() const { return bad_; } // as written, trimmed
    std::vector<std::string> Networks() const; // "address/prefix", IPv4 in its own form
    // An address as text: IPv4 dotted, IPv6 without a zone.
    static bool ParseAddress(std::string_view text, asio::ip::address& address);

private:
    bool everyone_ = true;
    std::vector<asio::ip::network_v6> networks_; // IPv4 as mapped IPv6, so both kinds compare alike
    std::vector<std::string> bad_;
};

} // namespace platform
