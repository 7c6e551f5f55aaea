#include "platform/net/PeerList.h"

#include <asio/ip/network_v4.hpp>

#include <optional>

#include "platform/text/TextUtils.h"

namespace platform {

namespace {

asio::ip::address_v6 Mapped(const asio::ip::address& address) {
    if (address.is_v4()) {
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
    }
    return asio::ip::address_v6(address.to_v6().to_bytes()); // without its zone
}

std::optional<asio::ip::network_v6> ParseNetwork(std::string_view entry) {
    const auto slash = entry.find('/');
    asio::ip::address address;
    // Asio reads a prefix of any number of digits; more than three are a typo.
    if (!TPeerList::ParseAddress(entry.substr(0, slash), address) ||
        (slash != std::string_view::npos && entry.size() - slash - 1 > 3)) {
        return std::nullopt;
    }
    asio::error_code ec;
    if (address.is_v4()) {
        const auto network = slash == std::string_view::npos
                                 ? asio::ip::network_v4(address.to_v4(), 32)
                                 : asio::ip::make_network_v4(std::string(entry), ec);
        if (ec) {
            return std::nullopt;
        }
        return asio::ip::network_v6(Mapped(network.network()),
                                    static_cast<unsigned short>(network.prefix_length() + 96));
    }
    const auto network = slash == std::string_view::npos ? asio::ip::network_v6(address.to_v6(), 128)
                                                         : asio::ip::make_network_v6(std::string(entry), ec);
    if (ec) {
        return std::nullopt;
    }
    // Host bits written in a network entry are not part of it.
    return network.canonical();
}

} // namespace

bool TPeerList::ParseAddress(std::string_view text, asio::ip::address& address) {
    // Asio would take a zone ("%eth0") and stop at a NUL byte.
    if (text.empty() || text.find_first_of(std::string_view("%\0", 2)) != std::string_view::npos) {
        return false;
    }
    asio::error_code ec;
    address = asio::ip::make_address(std::string(text), ec);
    return !ec;
}

TPeerList TPeerList::Parse(std::string_view text) {
    TPeerList list;
    text = TrimBlanks(text);
    if (text.empty()) {
        return list;
    }
    list.everyone_ = false;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view entry = TrimBlanks(text.substr(0, comma));
        if (const auto network = ParseNetwork(entry)) {
            list.networks_.push_back(*network);
        } else {
            list.bad_.emplace_back(entry);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return list;
}

bool TPeerList::Allows(const asio::ip::address& peer) const {
    if (everyone_) {
        return true;
    }
    const asio::ip::address_v6 address = Mapped(peer);
    for (const auto& network : networks_) {
        if (asio::ip::network_v6(address, network.prefix_length()).network() == network.network()) {
            return true;
        }
    }
    return false;
}

bool TPeerList::Allows(std::string_view peer) const {
    asio::ip::address address;
    return ParseAddress(peer, address) ? Allows(address) : everyone_;
}

std::vector<std::string> TPeerList::Networks() const {
    std::vector<std::string> texts;
    for (const auto& network : networks_) {
        if (network.network().is_v4_mapped() && network.prefix_length() >= 96) {
            texts.push_back(asio::ip::make_address_v4(asio::ip::v4_mapped, network.network()).to_string() +
                            "/" + std::to_string(network.prefix_length() - 96));
        } else {
            texts.push_back(network.to_string());
        }
    }
    return texts;
}

} // namespace platform
