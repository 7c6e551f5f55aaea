#include "platform/net/PeerList.h"

#include <asio/ip/network_v4.hpp>

#include <optional>

#include "platform/text/TextUtils.h"

namespace platform {

namespace {

asio::ip::address_v6 Mapped(const asio::ip::address& address) {
    return address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                           : asio::ip::address_v6(address.to_v6().to_bytes()); // without its zone
}

// A network in CIDR form, or an address as a network of one; none when bad.
std::optional<asio::ip::network_v6> ParseNetwork(std::string entry) {
    const auto slash = entry.find('/');
    asio::ip::address address;
    asio::error_code ec;
    // Asio reads a prefix of any number of digits; more than three are a typo.
    if (!TPeerList::ParseAddress(entry.substr(0, slash), address) ||
        (slash != entry.npos && entry.size() - slash > 4))
        return std::nullopt;
    if (slash == entry.npos)
        entry += address.is_v4() ? "/32" : "/128";
    if (address.is_v4()) {
        const auto v4 = asio::ip::make_network_v4(entry, ec);
        return ec ? std::nullopt
                  : std::optional(asio::ip::network_v6(Mapped(v4.network()), v4.prefix_length() + 96));
    }
    const auto v6 = asio::ip::make_network_v6(entry, ec);
    return ec ? std::nullopt : std::optional(v6.canonical()); // host bits written are not part of it
}

} // namespace

bool TPeerList::ParseAddress(std::string_view text, asio::ip::address& address) {
    asio::error_code ec;
    // Asio would take a zone ("%eth0") and stop at a NUL byte.
    if (text.empty() || text.find_first_of(std::string_view("%\0", 2)) != std::string_view::npos)
        return false;
    address = asio::ip::make_address(std::string(text), ec);
    return !ec;
}

TPeerList TPeerList::Parse(std::string_view text) {
    TPeerList list;
    text = TrimBlanks(text);
    list.everyone_ = text.empty();
    for (std::size_t start = 0; !list.everyone_ && start <= text.size();) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string entry(TrimBlanks(text.substr(start, end - start)));
        start = end + 1;
        if (const auto network = ParseNetwork(entry))
            list.networks_.push_back(*network);
        else
            list.bad_.push_back(entry);
    }
    return list;
}

bool TPeerList::Allows(const asio::ip::address& peer) const {
    const asio::ip::address_v6 address = Mapped(peer);
    for (const auto& network : networks_) {
        if (asio::ip::network_v6(address, network.prefix_length()).network() == network.network())
            return true;
    }
    return everyone_;
}

bool TPeerList::Allows(std::string_view peer) const {
    asio::ip::address address;
    return ParseAddress(peer, address) ? Allows(address) : everyone_;
}

std::vector<std::string> TPeerList::Networks() const {
    std::vector<std::string> texts;
    for (const auto& n : networks_) {
        const bool v4 = n.network().is_v4_mapped() && n.prefix_length() >= 96;
        texts.push_back(v4 ? asio::ip::network_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, n.network()),
                                                  n.prefix_length() - 96)
                                 .to_string()
                           : n.to_string());
    }
    return texts;
}

} // namespace platform
