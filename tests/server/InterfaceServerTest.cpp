#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "server/InterfaceServerUnit.h"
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
        EXPECT_EQ(PortForKind(c.kind), c.port) << "kind " << c.kind;
    }
}

TEST_F(InterfaceServerTest, PortThatCannotBeUsedIsAnError) {
    TInterfaceServer first(nullptr);
    first.Start(0);
    ASSERT_TRUE(first.Active());

    TInterfaceServer second(nullptr);
    for (const int port : {static_cast<int>(first.Port()), -1, 65536}) {
        EXPECT_THROW(second.Start(port), std::runtime_error) << port;
        EXPECT_FALSE(second.Active());
    }
    EXPECT_TRUE(first.Active()) << "the listener that holds the port is not disturbed";
}

TEST_F(InterfaceServerTest, StopEndsListeningAndStartListensAgain) {
    TInterfaceServer server(nullptr);
    server.Start(0);
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_FALSE(server.Active());

    EXPECT_FALSE(testsupport::Listening(port));
    server.Start(port);
    EXPECT_TRUE(server.Active());
    EXPECT_TRUE(testsupport::Listening(port));
}

} // namespace
