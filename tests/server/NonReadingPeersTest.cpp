// Peers that send requests and never read their answers, beside a PMS that
// reads its own: the listener in this process with a kind's real handler.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kinds/BaseHandUnit.h"
#include "server/InterfaceServerUnit.h"
#include "support/PmsClient.h"
#include "support/RoadTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A hand-tag reader whose issued tags carry a number larger than the socket
// buffers hold, so that one answer shows whether its peer reads.
class TLongTagReader : public TBaseHand {
public:
    bool IssueHand(std::string& HandNo) override {
        HandNo = std::string(256 * 1024, '7');
        return true;
    }
    bool ReadHand(std::string& HandNo) override {
        HandNo = "H0042";
        return true;
    }
};

// Peers that connect, send requests and read nothing. Once the server has
// closed its connection, a peer connects and sends again.
class TNonReaders {
public:
    TNonReaders(uint16_t port, int count, const std::string& request) : port_(port) {
        // More than the server reads at once: what it leaves unread makes its
        // close a reset, which the peer notices without reading.
        while (requests_.size() < 64 * 1024)
            requests_ += request + std::string(1, '\0');
        for (int i = 0; i < count; ++i)
            fds_.push_back(Connect());
    }
    ~TNonReaders() {
        for (const int fd : fds_)
            ::close(fd);
    }

    // Until the time is up or the server has closed so many connections.
    void Run(std::chrono::steady_clock::time_point until, int closes = -1) {
        while (std::chrono::steady_clock::now() < until && closedByServer_ != closes) {
            std::vector<pollfd> closed;
            for (const int fd : fds_)
                closed.push_back({fd, POLLRDHUP, 0});
            ::poll(closed.data(), closed.size(), 100);
            for (std::size_t i = 0; i < closed.size(); ++i) {
                if (closed[i].revents != 0) {
                    ++closedByServer_;
                    ::close(fds_[i]);
                    fds_[i] = closedByServer_ == closes ? -1 : Connect();
                }
            }
        }
    }

    int ClosedByServer() const { return closedByServer_; }

private:
    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small window and small segments keep what the kernels buffer for
        // the peer small: the answer fills it at once.
        const int window = 4096, segment = 536;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, requests_.data(), requests_.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(requests_.size()))
            ADD_FAILURE() << "connect and send: " << std::strerror(errno);
        return fd;
    }

    const uint16_t port_;
    std::string requests_;
    std::vector<int> fds_;
    int closedByServer_ = 0;
};

class NonReadingPeersTest : public roadtest::RoadFixture {};

// Before, every such peer held a connection thread in a send without end,
// and once they held them all the PMS got no answer at all. Now a peer that
// takes no byte of its answer for SendTimeout (the default, 10 s) is closed,
// and nobody waits for it meanwhile.
TEST_F(NonReadingPeersTest, APmsIsAnsweredThroughoutAMinuteWhileSeventyPeersNeverRead) {
    TLongTagReader reader;
    TGuardedHand hand(devices_.get_executor(), &reader);
    // Every unread answer is logged whole once its time is up: a quarter of a
    // gigabyte in the minute.
    sysOption_.WriteLog = false;
    TInterfaceServer server(4, THandlerServices{.Hand = &hand}, &sysOption_, Log());
    server.Start(0);

    const auto until = std::chrono::steady_clock::now() + 60s;
    TNonReaders peers(server.Port(), 70,
                      "<DoorRequest type=\"IssueHand\"><RoomNo>0101</RoomNo></DoorRequest>");
    std::thread attack([&] { peers.Run(until); });
    const std::string read = "<DoorRequest type=\"ReadHand\"><RoomNo>0101</RoomNo></DoorRequest>";
    const std::string wanted =
        "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
        "读手牌卡成功</ResultMessage><HandNo>H0042</HandNo></DoorResponse>";
    int answered = 0;
    std::string failure;
    while (failure.empty() && std::chrono::steady_clock::now() < until) {
        // A server that serves nobody any more fails the read.
        const testsupport::PmsAnswer answer = testsupport::Ask(server.Port(), read, 30s);
        if (answer.Text == wanted)
            ++answered;
        else
            failure = "answer " + std::to_string(answered + 1) + ": " + answer.Text;
        std::this_thread::sleep_for(20ms); // a PMS asks now and then
    }
    attack.join();
    EXPECT_EQ(failure, "");
    EXPECT_GT(answered, 0);
    EXPECT_GE(peers.ClosedByServer(), 70) << "each peer was stalled and closed at least once";
    server.Stop();
}

TEST_F(NonReadingPeersTest, ThePeerIsClosedAfterTheSettingsSendTimeoutAndLogged) {
    TLongTagReader reader;
    TGuardedHand hand(devices_.get_executor(), &reader);
    sysOption_.SendTimeout = 1;
    TInterfaceServer server(4, THandlerServices{.Hand = &hand}, &sysOption_, Log());
    server.Start(0);
    const std::string issue = "<DoorRequest type=\"IssueHand\"><RoomNo>0101</RoomNo></DoorRequest>";
    TNonReaders peer(server.Port(), 1, issue);
    peer.Run(std::chrono::steady_clock::now() + 20s, 1);
    EXPECT_EQ(peer.ClosedByServer(), 1);
    server.Stop();
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Connection from 127.0.0.1 closed: no byte of its answer taken within 1 s."),
              1);
    // The handler's closing lines follow the failed write.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connection timed out"), 1);
    EXPECT_EQ(lines.back(), "完成一次操作");
}

} // namespace
