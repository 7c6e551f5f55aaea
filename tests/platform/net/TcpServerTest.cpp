#include "platform/net/TcpServer.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using platform::TConnection;
using platform::TTcpServer;

using nettest::Client;
using nettest::Events;
using nettest::Request;
using nettest::SafetyWait;
using nettest::WaitUntil;

// The routine reads lines and reports each, keeping the connection after a
// too-long request the way a kept-open door-lock connection does.
struct FramingCase {
    const char* name;
    std::string send;
    bool closeAfter;
    std::vector<std::string> expected;
};

TEST(TcpServerFraming, ReadLnSplitsAtNulWithinTheLimit) {
    const std::string exact(platform::MaxLineLength, 'a');
    const std::string over(platform::MaxLineLength + 1, 'b');
    const std::vector<FramingCase> cases = {
        {"exactly the limit", Request(exact), false, {"OK " + exact}},
        {"one over the limit, then the next request",
         Request(over) + Request("next"),
         false,
         {"ERR Max line length exceeded.", "OK next"}},
        {"over the limit without NUL yet, rest skipped",
         std::string(3 * platform::MaxLineLength, 'c') + Request("tail of the same request") +
             Request("next"),
         false,
         {"ERR Max line length exceeded.", "OK next"}},
        {"two requests in one packet", Request("one") + Request("two"), false, {"OK one", "OK two"}},
        {"line breaks belong to the request", Request("a\r\nb\n"), false, {"OK a\r\nb\n"}},
        {"empty request", Request(""), false, {"OK "}},
        {"peer closes before NUL", "half a request", true, {"ERR Connection Closed Gracefully."}},
        {"peer closes without sending", "", true, {"ERR Connection Closed Gracefully."}},
        {"request then close",
         Request("last") + "dropped",
         true,
         {"OK last", "ERR Connection Closed Gracefully."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        TTcpServer server([&](TConnection& connection) {
            try {
                events.Push("OK " + connection.ReadLn());
            } catch (const std::exception& e) {
                events.Push(std::string("ERR ") + e.what());
            }
        });
        server.Activate(0);
        Client client(server.Port());
        client.Send(c.send);
        if (c.closeAfter) {
            client.Close();
        }
        for (const auto& want : c.expected) {
            const auto got = events.Pop();
            ASSERT_TRUE(got.has_value()) << "missing: " << want;
            EXPECT_EQ(*got, want);
        }
        client.Close();
        server.Deactivate();
    }
}

TEST(TcpServerFraming, WriteSendsTheWholeBlockAndDisconnectCloses) {
    // Larger than any socket buffer, so a partial write would show.
    std::string big(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('A' + i % 26);
    }
    TTcpServer server([&](TConnection& connection) {
        const std::string request = connection.ReadLn();
        connection.Write(request + ":" + big + '\0');
        connection.Disconnect();
    });
    server.Activate(0);
    Client client(server.Port());
    client.Send(Request("hello"));
    const auto answer = client.ReceiveToNul();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 6 + big.size());
    EXPECT_EQ(*answer, "hello:" + big);
    EXPECT_TRUE(client.SeesClose());
}

TEST(TcpServerLifecycle, SecondServerOnTheSamePortFailsToBind) {
    TTcpServer first([](TConnection& c) { c.Disconnect(); });
    first.Activate(0);
    TTcpServer second([](TConnection& c) { c.Disconnect(); });
    try {
        second.Activate(first.Port());
        FAIL() << "second bind succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not bind port " + std::to_string(first.Port())),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(first.Active());
}

TEST(TcpServerLifecycle, StopClosesConnectionsInEveryStateAndLogsWhatEachWasDoing) {
    Events log;
    Events entered;
    const std::string huge(64 * 1024 * 1024, 'x'); // more than any socket buffer holds
    TTcpServer server(
        [&](TConnection& connection) {
            const std::string request = connection.ReadLn();
            if (request == "handle") {
                entered.Push("handling");
                // A long operation that ends once the server closes the connection.
                while (connection.Connected()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                connection.Write("late answer" + std::string(1, '\0'));
            } else if (request == "write") {
                entered.Push("writing");
                connection.Write(huge);
            } else {
                connection.Write(request + '\0'); // kept open
            }
        },
        [&](const std::string& line) { log.Push(line); });
    server.Activate(0);

    Client idle(server.Port());
    Client partial(server.Port());
    partial.Send("half a req");
    Client kept(server.Port());
    kept.Send(Request("one"));
    ASSERT_EQ(kept.ReceiveToNul(), "one");
    Client handling(server.Port());
    handling.Send(Request("handle"));
    Client writing(server.Port()); // never reads its answer
    writing.Send(Request("write"));
    ASSERT_TRUE(entered.WaitFor(2));
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 5; }));

    server.Deactivate();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_TRUE(idle.SeesClose());
    EXPECT_TRUE(partial.SeesClose());
    EXPECT_TRUE(kept.SeesClose());
    EXPECT_TRUE(handling.SeesClose());
    // The idle, the partial, the handling and the writing connection each log
    // the failed read or write; the kept-open one too unless its cycle was
    // still ending when the stop came.
    const auto closedLines = log.Count("Connection closed by the server.");
    EXPECT_GE(closedLines, 4u);
    EXPECT_LE(closedLines, 5u);
    EXPECT_EQ(log.All().size(), closedLines) << "no other line";

    // The port is free again and the server can start once more.
    server.Activate(0);
    Client again(server.Port());
    again.Send(Request("again"));
    EXPECT_EQ(again.ReceiveToNul(), "again");
}

TEST(TcpServerLifecycle, StopReportsThreadsThatOutliveTheLimitAndStillWaitsForThem) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> routineFinished{false};
    Events entered;
    Events log;
    // Lets the routine go once the server's destructor says that it waits.
    std::thread releaser([&] {
        log.WaitFor(1);
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    });
    {
        TTcpServer server(
            [&](TConnection& connection) {
                entered.Push("in");
                // A long device operation that ignores the close.
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
                routineFinished = true;
                connection.Disconnect();
            },
            [&](const std::string& line) { log.Push(line); });
        server.SetStopWaitLimit(std::chrono::milliseconds(300));
        server.Activate(0);
        Client client(server.Port());
        client.Send(Request("long operation"));
        entered.WaitFor(1);

        try {
            server.Deactivate();
            ADD_FAILURE() << "stop did not report the running thread";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("1 connection thread(s) did not end within 300 ms"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(server.ConnectionCount(), 1u);
        EXPECT_FALSE(routineFinished);
    } // the destructor must wait for the routine before the server goes
    EXPECT_TRUE(routineFinished);
    releaser.join();
    const auto lines = log.All();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Waiting for 1 connection thread(s) that outlived the stop.");
}

TEST(TcpServerLifecycle, RoutineErrorsAreLoggedAndCloseOnlyThatConnection) {
    Events log;
    TTcpServer server(
        [](TConnection& connection) {
            const std::string request = connection.ReadLn();
            if (request == "boom") {
                throw std::runtime_error("handler failed");
            }
            connection.Write(request + '\0');
            connection.Disconnect();
        },
        [&](const std::string& line) { log.Push(line); });
    server.Activate(0);
    Client bad(server.Port());
    bad.Send(Request("boom"));
    EXPECT_TRUE(bad.SeesClose());
    EXPECT_EQ(log.Pop(), "handler failed");

    Client good(server.Port());
    good.Send(Request("fine"));
    EXPECT_EQ(good.ReceiveToNul(), "fine");
}

TEST(TcpServerLoad, ManyConnectionsAtOnceEachGetTheirOwnAnswer) {
    TTcpServer server([](TConnection& connection) {
        const std::string request = connection.ReadLn();
        connection.Write("answer to " + request + '\0');
    });
    server.Activate(0);
    constexpr int Count = 200;
    std::vector<std::string> answers(Count);
    std::atomic<std::size_t> openTogether{0};
    // Every client answers its first request, then all wait until every
    // connection is open before the second request.
    std::barrier allOpen(Count, [&]() noexcept { openTogether = server.ConnectionCount(); });
    std::vector<std::thread> threads;
    for (int i = 0; i < Count; ++i) {
        threads.emplace_back([&, i] {
            Client client(server.Port());
            client.Send(Request("r" + std::to_string(i)));
            answers[i] = client.ReceiveToNul().value_or("<none>");
            allOpen.arrive_and_wait();
            client.Send(Request("again" + std::to_string(i)));
            answers[i] += "|" + client.ReceiveToNul().value_or("<none>");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(openTogether.load(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(answers[i], "answer to r" + std::to_string(i) + "|answer to again" + std::to_string(i));
    }
    server.Deactivate();
}

TEST(TcpServerLoad, AcceptingSurvivesRunningOutOfDescriptors) {
    Events log;
    TTcpServer server(
        [](TConnection& connection) {
            connection.Write(connection.ReadLn() + '\0');
            connection.Disconnect();
        },
        [&](const std::string& line) { log.Push(line); });
    server.Activate(0);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Uses up every descriptor but the one the client needs, so the
    // server's accept fails for want of one.
    const int probe = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler{probe};
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
        filler.push_back(fd);
    }
    ::close(filler.back());
    filler.pop_back();

    std::optional<std::string> answer;
    {
        Client client(server.Port());
        const auto failure = log.Pop();
        for (const int fd : filler) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, "Accepting a connection failed: Too many open files");

        // Once descriptors are free again the waiting connection is served.
        client.Send(Request("still here"));
        answer = client.ReceiveToNul();
    }
    EXPECT_EQ(answer, "still here");
}

TEST(TcpServerLoad, IdleConnectionsHoldNoThreadAndRequestsShareABoundedPool) {
    TTcpServer server([](TConnection& connection) { connection.Write(connection.ReadLn() + '\0'); });
    server.Activate(0);
    // The first request starts the pool's first thread.
    {
        Client warm(server.Port());
        warm.Send(Request("warm"));
        ASSERT_EQ(warm.ReceiveToNul(), "warm");
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    const long before = nettest::ThreadCount();
    constexpr int Count = 300;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Count; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == static_cast<std::size_t>(Count); }));
    EXPECT_EQ(nettest::ThreadCount(), before) << "idle connections must not start threads";

    // Every connection asks at once; the pool grows, but not to one thread each.
    for (int i = 0; i < Count; ++i) {
        clients[i]->Send(Request("r" + std::to_string(i)));
    }
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(clients[i]->ReceiveToNul(), "r" + std::to_string(i));
    }
    EXPECT_LE(nettest::ThreadCount(), before + 64);
}
