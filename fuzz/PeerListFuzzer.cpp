// Any bytes as the AllowedPeers setting: every entry is either a network or a
// bad entry, the networks read back as themselves, each network admits its
// own address, and a list without networks admits no one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/net/PeerList.h"

using fuzzsupport::Expect;
using platform::TPeerList;

namespace {

std::size_t EntryCount(std::string_view text) {
    std::size_t count = 1;
    for (const char c : text) {
        count += c == ',' ? 1 : 0;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TPeerList list = TPeerList::Parse(text);
    const auto networks = list.Networks();
    if (list.AllowsEveryone()) {
        Expect(networks.empty() && list.BadEntries().empty(), "everyone, yet entries were read");
        return 0;
    }
    Expect(networks.size() + list.BadEntries().size() == EntryCount(text), "an entry went missing");

    std::string joined;
    for (const std::string& network : networks) {
        // The network's own address is inside it.
        const std::string address = network.substr(0, network.find('/'));
        Expect(list.Allows(address), "a network does not admit its own address");
        joined += (joined.empty() ? "" : ",") + network;
    }
    if (!networks.empty()) {
        const TPeerList again = TPeerList::Parse(joined);
        Expect(again.BadEntries().empty(), "a network read back as a bad entry");
        Expect(again.Networks() == networks, "networks do not read back as themselves");
    }
    if (networks.empty()) {
        for (const char* peer : {"127.0.0.1", "::1", "10.1.2.3", "::ffff:10.1.2.3", "2001:db8::1"}) {
            Expect(!list.Allows(std::string(peer)), "a list of bad entries admits a peer");
        }
    }
    return 0;
}
