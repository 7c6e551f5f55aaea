#include "platform/db/SocketDeadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of sockets: a read on the first blocks until the second
// writes or the first is shut.
struct TSocketPair {
    TSocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~TSocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST(SocketDeadline, APassedDeadlineShutsTheSocketSoABlockedReadReturns) {
    TSocketPair pair;
    platform::TSocketDeadline deadline(pair.fds[0]);
    EXPECT_FALSE(deadline.Passed());
    deadline.Arm(std::chrono::milliseconds(20));
    char byte = 0;
    // Blocks until the deadline shuts the socket: end of input.
    EXPECT_EQ(::recv(pair.fds[0], &byte, 1, 0), 0);
    EXPECT_TRUE(deadline.Passed());
}

TEST(SocketDeadline, ADisarmedDeadlineLeavesTheSocketAlone) {
    TSocketPair pair;
    {
        platform::TSocketDeadline deadline(pair.fds[0]);
        deadline.Arm(std::chrono::hours(1));
        deadline.Disarm();
        deadline.Arm(std::chrono::hours(1));
    } // ends with its watcher, the socket untouched
    char byte = 'x';
    ASSERT_EQ(::send(pair.fds[1], &byte, 1, 0), 1);
    byte = 0;
    EXPECT_EQ(::recv(pair.fds[0], &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(SocketDeadline, ItsOwnerClosingTheDescriptorFirstIsHarmless) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    platform::TSocketDeadline deadline(fds[0]);
    ::close(fds[0]);
    deadline.Arm(std::chrono::milliseconds(1));
    // The other end sees the shut socket: the deadline kept it alive.
    char byte = 0;
    EXPECT_EQ(::recv(fds[1], &byte, 1, 0), 0);
    EXPECT_TRUE(deadline.Passed());
    ::close(fds[1]);
}

} // namespace
