#include "platform/net/PeerList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TPeerList;

TEST(PeerList, ParsesEntriesAndKeepsTheBadOnesApart) {
    const struct {
        const char* text;
        bool everyone;
        std::vector<std::string> networks;
        std::vector<std::string> bad;
    } cases[] = {
        {"", true, {}, {}},
        {"  \t ", true, {}, {}},
        {"127.0.0.1", false, {"127.0.0.1/32"}, {}},
        {" 192.168.10.0/24 , 10.0.0.0/8", false, {"192.168.10.0/24", "10.0.0.0/8"}, {}},
        {"192.168.10.77/24", false, {"192.168.10.0/24"}, {}}, // host bits dropped
        {"0.0.0.0/0", false, {"0.0.0.0/0"}, {}},
        {"::1", false, {"::1/128"}, {}},
        {"fd00::/8, 2001:db8::1/64", false, {"fd00::/8", "2001:db8::/64"}, {}},
        {"::ffff:10.0.0.0/104", false, {"10.0.0.0/8"}, {}},
        {"::/0", false, {"::/0"}, {}},
        {"127.0.0.1/32/1", false, {}, {"127.0.0.1/32/1"}},
        {"127.0.0.1/33", false, {}, {"127.0.0.1/33"}},
        {"::1/129", false, {}, {"::1/129"}},
        {"10.0.0.0/-1", false, {}, {"10.0.0.0/-1"}},
        {"10.0.0.0/+8", false, {}, {"10.0.0.0/+8"}},
        {"10.0.0.0/", false, {}, {"10.0.0.0/"}},
        {"10.0.0.0/0008", false, {}, {"10.0.0.0/0008"}},
        {"010.0.0.1", false, {}, {"010.0.0.1"}},
        {"10.1", false, {}, {"10.1"}},
        {"host.example", false, {}, {"host.example"}},
        {"fe80::1%eth0", false, {}, {"fe80::1%eth0"}},
        {"127.0.0.1;127.0.0.2", false, {}, {"127.0.0.1;127.0.0.2"}},
        {"127.0.0.1,", false, {"127.0.0.1/32"}, {""}},
        {",", false, {}, {"", ""}},
        {"bad, 127.0.0.2 ,worse", false, {"127.0.0.2/32"}, {"bad", "worse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TPeerList list = TPeerList::Parse(c.text);
        EXPECT_EQ(list.AllowsEveryone(), c.everyone);
        EXPECT_EQ(list.Networks(), c.networks);
        EXPECT_EQ(list.BadEntries(), c.bad);
    }
}

TEST(PeerList, MatchesPeersOfBothFamilies) {
    const struct {
        const char* list;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"", "203.0.113.9", true},
        {"", "2001:db8::9", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true}, // mapped peer, IPv4 entry
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "::1", false},
        {"::1", "127.0.0.1", false},
        {"192.168.10.0/24", "192.168.10.255", true},
        {"192.168.10.0/24", "192.168.11.0", false},
        {"192.168.10.128/25", "192.168.10.127", false},
        {"192.168.10.128/25", "192.168.10.128", true},
        {"10.0.0.0/7", "11.255.255.255", true},
        {"10.0.0.0/7", "12.0.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::9", false},
        {"::/0", "2001:db8::9", true},
        {"fd00::/8", "fdff:1::1", true},
        {"fd00::/8", "fe00::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"not an address", "127.0.0.1", false}, // only bad entries: no one
        {"127.0.0.1/33, 127.0.0.2", "127.0.0.1", false},
        {"127.0.0.1", "not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " <- " + c.peer);
        EXPECT_EQ(TPeerList::Parse(c.list).Allows(std::string(c.peer)), c.allowed);
    }
}
