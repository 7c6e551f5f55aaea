#include "platform/net/TcpServer.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using nettest::Client;
using nettest::Events;
using nettest::Request;
using nettest::WaitUntil;
using platform::TListenOptions;
using platform::TPeerList;
using platform::TReply;
using platform::TRequest;
using platform::TTcpServer;

namespace {

// Answers each request with its own text and keeps the connection open.
TTcpServer::Routine Echo() {
    return [](const TRequest& request) {
        return request.error.empty() ? TReply{request.bytes + '\0', true, {}} : TReply{};
    };
}

// Whether a request from this peer is answered; a refused peer sees the
// connection close without an answer.
bool Served(uint16_t port, const std::string& host, const std::string& source) {
    Client client;
    if (!client.Connect(port, host, source)) {
        return false;
    }
    try {
        client.Send(Request("hello"));
    } catch (const std::exception&) {
        return false; // closed before the request went out
    }
    return client.ReceiveToNul() == std::optional<std::string>("hello");
}

} // namespace

TEST(TcpServerAccess, AllowedPeersDecideWhoIsServed) {
    const struct {
        const char* peers;
        const char* host;   // where the client connects
        const char* source; // the client's own address
        bool served;
    } cases[] = {
        {"", "127.0.0.1", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.1", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.1", "127.0.0.3", false},
        {"127.0.0.0/30", "127.0.0.1", "127.0.0.3", true},
        {"127.0.0.0/30", "127.0.0.1", "127.0.0.4", false},
        {"10.0.0.0/8, 127.0.0.4/32", "127.0.0.1", "127.0.0.4", true},
        {"::1", "::1", "::1", true},
        {"::1", "127.0.0.1", "127.0.0.1", false},
        {"::/0", "::1", "::1", true},
        {"fd00::/8", "::1", "::1", false},
        {"127.0.0.0/8", "::1", "::1", false},
        // "::" takes IPv4 peers as mapped addresses; they match IPv4 entries.
        {"127.0.0.5", "127.0.0.1", "127.0.0.5", true},
        {"::ffff:127.0.0.0/104", "127.0.0.1", "127.0.0.6", true},
        // A bad entry matches nothing; the good ones still count.
        {"127.0.0.300, 127.0.0.7", "127.0.0.1", "127.0.0.7", true},
        {"127.0.0.1/33", "127.0.0.1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", "127.0.0.1", false},
        {",", "127.0.0.1", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peers) + " from " + c.source + " to " + c.host);
        Events log;
        TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
        TListenOptions options;
        options.address = "::";
        options.allowedPeers = TPeerList::Parse(c.peers);
        server.Activate(0, options);
        EXPECT_EQ(Served(server.Port(), c.host, c.source), c.served);
        if (!c.served) {
            const std::string peer = std::string(c.source);
            EXPECT_EQ(log.Pop(), "Connection from " + peer + " refused: not an allowed peer.");
        }
        server.Deactivate();
    }
}

TEST(TcpServerAccess, RefusalsAreLoggedOncePerPeer) {
    Events log;
    TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.allowedPeers = TPeerList::Parse("127.0.0.2");
    server.Activate(0, options);
    // A refused peer sees the close only after its line is logged.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Served(server.Port(), "127.0.0.1", "127.0.0.3"));
        EXPECT_FALSE(Served(server.Port(), "127.0.0.1", "127.0.0.4"));
    }
    EXPECT_TRUE(Served(server.Port(), "127.0.0.1", "127.0.0.2"));
    server.Deactivate();
    const std::vector<std::string> expected = {
        "Connection from 127.0.0.3 refused: not an allowed peer.",
        "Connection from 127.0.0.4 refused: not an allowed peer.",
    };
    std::vector<std::string> refusals;
    for (const auto& line : log.All()) {
        if (line.find("refused") != std::string::npos) {
            refusals.push_back(line);
        }
    }
    EXPECT_EQ(refusals, expected);
}

TEST(TcpServerAccess, ConnectionsBeyondTheLimitAreClosedAndTheOthersServed) {
    Events log;
    TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.maxConnections = 4;
    server.Activate(0, options);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(server.Port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 4; }));

    // A burst beyond the limit: each closed at once, one line for the peer.
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 20; ++i) {
        burst.push_back(std::make_unique<Client>(server.Port()));
    }
    for (auto& client : burst) {
        EXPECT_TRUE(client->SeesClose());
    }
    for (int i = 0; i < 4; ++i) {
        held[i]->Send(Request("held " + std::to_string(i)));
        EXPECT_EQ(held[i]->ReceiveToNul(), "held " + std::to_string(i));
    }
    EXPECT_EQ(log.Count("Connection from 127.0.0.1 refused: the limit of 4 connections is reached."), 1u);

    // Once one closes, a new connection is served.
    held.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 3; }));
    EXPECT_TRUE(Served(server.Port(), "127.0.0.1", ""));
}

TEST(TcpServerAccess, ConnectionsBeyondTheLimitOfOneAddressAreClosedAndOtherAddressesServed) {
    Events log;
    TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.maxConnectionsPerPeer = 2;
    server.Activate(0, options);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 2; }));

    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 10; ++i) {
        burst.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
    }
    for (auto& client : burst) {
        EXPECT_TRUE(client->SeesClose());
    }
    EXPECT_TRUE(Served(server.Port(), "127.0.0.1", "127.0.0.3")) << "another address has its own count";
    for (int i = 0; i < 2; ++i) {
        held[i]->Send(Request("held " + std::to_string(i)));
        EXPECT_EQ(held[i]->ReceiveToNul(), "held " + std::to_string(i));
    }
    EXPECT_EQ(log.All(),
              std::vector<std::string>{
                  "Connection from 127.0.0.2 refused: the limit of 2 connections from one address is "
                  "reached."});

    // Once one closes, the address may connect again.
    held.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    EXPECT_TRUE(Served(server.Port(), "127.0.0.1", "127.0.0.2"));
}

// One address that takes every place it can, and takes each again as it
// frees, keeps only its share; other peers are served all the while. Peers
// reaching a "::" listener over IPv4 count by their IPv4 address.
TEST(TcpServerAccess, OneAddressHoldsNoMoreThanItsShare) {
    for (const char* address : {"127.0.0.1", "::"}) {
        SCOPED_TRACE(address);
        Events log;
        TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
        TListenOptions options;
        options.address = address;
        options.maxConnections = 8;
        options.maxConnectionsPerPeer = 3;
        server.Activate(0, options);

        std::vector<std::unique_ptr<Client>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
        }
        // Accepted in the order they connected: the first three stay.
        for (int i = 3; i < 8; ++i) {
            EXPECT_TRUE(held[i]->SeesClose()) << i;
        }
        held.resize(3);
        ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 3; }));
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(Served(server.Port(), "127.0.0.1", "127.0.0.1"));
        }

        // A place freed is the address's again, and no more than that one.
        held.erase(held.begin());
        ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 2; }));
        held.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
        EXPECT_FALSE(Served(server.Port(), "127.0.0.1", "127.0.0.2"));
        for (auto& client : held) {
            client->Send(Request("still held"));
            EXPECT_EQ(client->ReceiveToNul(), "still held");
        }
        EXPECT_TRUE(Served(server.Port(), "127.0.0.1", "127.0.0.3"));
        EXPECT_EQ(
            log.Count(
                "Connection from 127.0.0.2 refused: the limit of 3 connections from one address is reached."),
            1u);
        const auto lines = log.All();
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("refused") != std::string::npos; }),
            1)
            << "one line for the address, within the minute";
        server.Deactivate();
    }
}

TEST(TcpServerAccess, IdleTimeoutClosesConnectionsThatCompleteNoRequest) {
    Events log;
    TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.idleTimeout = std::chrono::seconds(1);
    server.Activate(0, options);

    Client silent(server.Port(), "127.0.0.1", "127.0.0.2");
    Client dribbling(server.Port(), "127.0.0.1", "127.0.0.3");
    dribbling.Send("a request without its end");
    Client kept(server.Port(), "127.0.0.1", "127.0.0.4");
    kept.Send(Request("first"));
    EXPECT_EQ(kept.ReceiveToNul(), "first");

    EXPECT_TRUE(silent.SeesClose());
    EXPECT_TRUE(dribbling.SeesClose());
    EXPECT_TRUE(kept.SeesClose()) << "a kept-open connection times out after its last answer";
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    for (const char* peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        EXPECT_EQ(log.Count(std::string("Connection from ") + peer + " closed: no request within 1 s."), 1u)
            << peer;
    }
    EXPECT_EQ(log.All().size(), 3u) << "nothing else is logged";
}

TEST(TcpServerAccess, WithoutIdleTimeoutASilentConnectionStaysUntilTheStop) {
    Events log;
    TTcpServer server(Echo(), [&](const std::string& line) { log.Push(line); });
    server.Activate(0);
    Client silent(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    // Other connections come and go meanwhile; the silent one stays.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Served(server.Port(), "127.0.0.1", ""));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    silent.Send(Request("still here"));
    EXPECT_EQ(silent.ReceiveToNul(), "still here");
}

TEST(TcpServerAccess, ListeningOnOneAddressOnly) {
    TTcpServer server(Echo());
    TListenOptions options;
    options.address = "127.0.0.1";
    server.Activate(0, options);
    EXPECT_EQ(server.Address(), "127.0.0.1");
    EXPECT_TRUE(Served(server.Port(), "127.0.0.1", ""));
    Client other;
    EXPECT_FALSE(other.Connect(server.Port(), "127.0.0.2")) << "another local address is refused";

    TTcpServer v6(Echo());
    options.address = "::1";
    v6.Activate(0, options);
    EXPECT_EQ(v6.Address(), "::1");
    EXPECT_TRUE(Served(v6.Port(), "::1", ""));
}

TEST(TcpServerAccess, AnAddressThatIsNoneListensNowhere) {
    for (const char* address : {"abc", "127.0.0.256", "0.0.0.0:8886", " ", "::1::2"}) {
        SCOPED_TRACE(address);
        TTcpServer server(Echo());
        TListenOptions options;
        options.address = address;
        try {
            server.Activate(0, options);
            ADD_FAILURE() << "listening on " << address;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("is not an IP address"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(server.Active());
    }
}
