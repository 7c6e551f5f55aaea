#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/InterfaceServerUnit.h"
#include "support/Files.h"
#include "support/PmsClient.h"
#include "support/RoadTestSupport.h"

namespace {

class InterfaceServerTest : public roadtest::RoadFixture {};

TEST_F(InterfaceServerTest, PortComesFromTheKindsSetting) {
    sysOption_.DoorlockPortNo = 9001;
    sysOption_.PolicePortNo = 9002;
    sysOption_.MemberPortNo = 9003;
    sysOption_.HandPortNo = 9004;
    const struct {
        int kind;
        int port;
    } cases[] = {{1, 9001}, {2, 9002}, {3, 9003}, {4, 9004}, {0, -1}, {5, -1}, {-1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(PortForKind(&sysOption_, c.kind), c.port) << "kind " << c.kind;
    }
}

TEST_F(InterfaceServerTest, PortThatCannotBeUsedIsAnError) {
    TInterfaceServer first(1, THandlerServices{}, &sysOption_, Log());
    first.Start(0);
    ASSERT_TRUE(first.Active());

    TInterfaceServer second(1, THandlerServices{}, &sysOption_, Log());
    for (const int port : {static_cast<int>(first.Port()), -1, 65536}) {
        EXPECT_THROW(second.Start(port), std::runtime_error) << port;
        EXPECT_FALSE(second.Active());
    }
    EXPECT_TRUE(first.Active()) << "the listener that holds the port is not disturbed";
}

TEST_F(InterfaceServerTest, StopEndsListeningAndStartListensAgain) {
    TInterfaceServer server(1, THandlerServices{}, &sysOption_, Log());
    server.Start(0);
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_FALSE(server.Active());

    EXPECT_FALSE(testsupport::Listening(port));
    server.Start(port);
    EXPECT_TRUE(server.Active());
    EXPECT_TRUE(testsupport::Listening(port));
}

TEST_F(InterfaceServerTest, NetworkSettingsSteerTheListener) {
    const std::string read = "<DoorRequest type=\"ReadCard\"><RequestID/></DoorRequest>";
    const std::string refusal = "Connection from 127.0.0.1 refused: not an allowed peer.";
    const struct {
        const char* listenAddress;
        const char* allowedPeers;
        const char* address; // listened on
        bool answered;
        std::vector<std::string> startLines;
    } cases[] = {
        {"0.0.0.0", "", "0.0.0.0", true, {}},
        {"", "", "0.0.0.0", true, {}},
        {" 127.0.0.1 ", "127.0.0.0/8", "127.0.0.1", true, {}},
        {"::", "127.0.0.1", "::", true, {}},
        {"127.0.0.1", "127.0.0.2", "127.0.0.1", false, {}},
        {"127.0.0.1",
         "127.0.0.01, 127.0.0.0/8",
         "127.0.0.1",
         true,
         {"AllowedPeers entry '127.0.0.01' is not an address or network; it admits no one."}},
        {"127.0.0.1",
         "nobody",
         "127.0.0.1",
         false,
         {"AllowedPeers entry 'nobody' is not an address or network; it admits no one."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listenAddress) + " / " + c.allowedPeers);
        testsupport::PutFile(logFile_.FileName, "");
        sysOption_.ListenAddress = c.listenAddress;
        sysOption_.AllowedPeers = c.allowedPeers;
        TInterfaceServer server(1, THandlerServices{}, &sysOption_, Log());
        server.Start(0);
        EXPECT_EQ(server.Address(), c.address);
        EXPECT_EQ(LogLines(), c.startLines);
        const testsupport::PmsAnswer answer = testsupport::Ask(server.Port(), read);
        EXPECT_EQ(answer.Answered, c.answered);
        server.Stop();
        const auto lines = LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), c.answered ? 0 : 1);
    }
}

TEST_F(InterfaceServerTest, ListenAddressThatIsNoAddressIsLoggedAndNothingListens) {
    sysOption_.ListenAddress = "front-desk";
    TInterfaceServer server(1, THandlerServices{}, &sysOption_, Log());
    try {
        server.Start(0);
        ADD_FAILURE() << "it listens";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not listen: ListenAddress 'front-desk' is not an IP address.");
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{
                  "ListenAddress 'front-desk' is not an IP address; the interface does not listen."});
}

TEST_F(InterfaceServerTest, ConnectionLimitAndIdleTimeoutComeFromTheSettings) {
    sysOption_.MaxConnections = 1;
    sysOption_.IdleTimeout = 1;
    TInterfaceServer server(1, THandlerServices{}, &sysOption_, Log());
    server.Start(0);
    testsupport::PmsClient held(server.Port());
    const testsupport::PmsAnswer second =
        testsupport::Ask(server.Port(), "<DoorRequest type=\"ReadCard\"><RequestID/></DoorRequest>");
    EXPECT_FALSE(second.Answered) << "over the limit while the first is held";
    // The first is closed once it has been silent for a second.
    const std::string closed = held.ReadFrame();
    EXPECT_EQ(closed, "") << "closed without an answer";
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Connection from 127.0.0.1 refused: the limit of 1 connections is reached."),
              1);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "Connection from 127.0.0.1 closed: no request within 1 s."),
        1);
    server.Stop();
}

} // namespace
