#include "platform/net/PeerList.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/text/TextUtils.h"

namespace platform {

namespace {

bool IsMappedIpv4(const TPeerList::TAddress& a) {
    for (int i = 0; i < 10; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return a[10] == 0xFF && a[11] == 0xFF;
}

// Decimal digits only, no sign, at most three of them.
bool ParsePrefix(std::string_view text, int& prefix) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    prefix = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        prefix = prefix * 10 + (c - '0');
    }
    return true;
}

} // namespace

bool TPeerList::ParseAddress(std::string_view text, TAddress& address) {
    // inet_pton needs a terminated string; no address is longer than this.
    char buffer[INET6_ADDRSTRLEN + 1];
    if (text.empty() || text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    address.fill(0);
    in_addr v4{};
    if (::inet_pton(AF_INET, buffer, &v4) == 1) {
        address[10] = 0xFF;
        address[11] = 0xFF;
        std::memcpy(address.data() + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, buffer, &v6) == 1) {
        std::memcpy(address.data(), &v6, 16);
        return true;
    }
    return false;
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
        const auto slash = entry.find('/');
        const std::string_view addressText = entry.substr(0, slash);
        TNetwork network;
        bool ok = ParseAddress(addressText, network.address);
        const bool ipv4 = ok && addressText.find(':') == std::string_view::npos;
        const int width = ipv4 ? 32 : 128;
        int prefix = width;
        if (ok && slash != std::string_view::npos) {
            ok = ParsePrefix(entry.substr(slash + 1), prefix) && prefix <= width;
        }
        if (ok) {
            network.prefix = ipv4 ? prefix + 96 : prefix;
            // Host bits written in a network entry are not part of it.
            for (int bit = network.prefix; bit < 128; ++bit) {
                network.address[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
            }
            list.networks_.push_back(network);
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

bool TPeerList::Allows(const TAddress& peer) const {
    if (everyone_) {
        return true;
    }
    for (const TNetwork& network : networks_) {
        const int full = network.prefix / 8;
        if (std::memcmp(peer.data(), network.address.data(), static_cast<std::size_t>(full)) != 0) {
            continue;
        }
        const int rest = network.prefix % 8;
        if (rest == 0) {
            return true;
        }
        const auto mask = static_cast<uint8_t>(0xFF00u >> rest);
        if ((peer[full] & mask) == network.address[full]) {
            return true;
        }
    }
    return false;
}

bool TPeerList::Allows(std::string_view peer) const {
    TAddress address;
    if (!ParseAddress(peer, address)) {
        return everyone_;
    }
    return Allows(address);
}

std::vector<std::string> TPeerList::Networks() const {
    std::vector<std::string> texts;
    for (const TNetwork& network : networks_) {
        char buffer[INET6_ADDRSTRLEN];
        const bool v4 = IsMappedIpv4(network.address) && network.prefix >= 96;
        if (v4) {
            ::inet_ntop(AF_INET, network.address.data() + 12, buffer, sizeof buffer);
        } else {
            ::inet_ntop(AF_INET6, network.address.data(), buffer, sizeof buffer);
        }
        texts.push_back(std::string(buffer) + "/" +
                        std::to_string(v4 ? network.prefix - 96 : network.prefix));
    }
    return texts;
}

} // namespace platform
