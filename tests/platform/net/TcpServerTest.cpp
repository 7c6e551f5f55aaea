#include "platform/net/TcpServer.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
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

#include "support/Descriptors.h"

using platform::TListenOptions;
using platform::TReply;
using platform::TRequest;
using platform::TTcpServer;

using nettest::Client;
using nettest::Events;
using nettest::Request;
using nettest::SafetyWait;
using nettest::WaitUntil;

namespace {

const std::string Nul(1, '\0');

// Reports each request, or the failed read in its place, and keeps the
// connection the way a kept-open door-lock connection is kept.
TTcpServer::Routine Report(Events& events) {
    return [&events](const TRequest& request) {
        events.Push(request.error.empty() ? "OK " + request.bytes : "ERR " + request.error);
        return TReply{std::nullopt, true, {}};
    };
}

// Answers each request with its own text; a failed read ends the connection.
TTcpServer::Routine Echo(bool keepOpen) {
    return [keepOpen](const TRequest& request) {
        return request.error.empty() ? TReply{request.bytes + '\0', keepOpen, {}} : TReply{};
    };
}

} // namespace

// The peer's bytes go out in the pieces given, one send each.
struct FramingCase {
    const char* name;
    std::vector<std::string> pieces;
    bool closeAfter;
    std::vector<std::string> expected;
};

TEST(TcpServerFraming, RequestsEndAtTheirNulWithinTheLimit) {
    const std::string exact(platform::MaxLineLength, 'a');
    const std::string over(platform::MaxLineLength + 1, 'b');
    const std::vector<FramingCase> cases = {
        {"exactly the limit", {Request(exact)}, false, {"OK " + exact}},
        {"exactly the limit in pieces",
         {exact.substr(0, 4096), exact.substr(4096), Nul},
         false,
         {"OK " + exact}},
        {"one over the limit, then the next request",
         {Request(over) + Request("next")},
         false,
         {"ERR Max line length exceeded.", "OK next"}},
        {"over the limit without NUL yet, rest skipped",
         {std::string(3 * platform::MaxLineLength, 'c') + Request("tail of the same request") +
          Request("next")},
         false,
         {"ERR Max line length exceeded.", "OK next"}},
        {"over the limit before its NUL came, reported once",
         {over, over, "still the same request", Request("z") + Request("next")},
         false,
         {"ERR Max line length exceeded.", "OK next"}},
        {"over the limit, then an empty request",
         {over, Nul + Nul},
         false,
         {"ERR Max line length exceeded.", "OK "}},
        {"over the limit and the peer closes",
         {over, over, over},
         true,
         {"ERR Max line length exceeded.", "ERR Connection Closed Gracefully."}},
        {"two requests in one packet", {Request("one") + Request("two")}, false, {"OK one", "OK two"}},
        {"a request in pieces", {"<a", "b", "/>" + Nul}, false, {"OK <ab/>"}},
        {"bytes after the NUL start the next request",
         {"a" + Nul + "b", "c" + Nul},
         false,
         {"OK a", "OK bc"}},
        {"line breaks belong to the request", {Request("a\r\nb\n")}, false, {"OK a\r\nb\n"}},
        {"empty request", {Request("")}, false, {"OK "}},
        {"peer closes before NUL", {"half a request"}, true, {"ERR Connection Closed Gracefully."}},
        {"peer closes without sending", {}, true, {"ERR Connection Closed Gracefully."}},
        {"request then close",
         {Request("last") + "dropped"},
         true,
         {"OK last", "ERR Connection Closed Gracefully."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        TTcpServer server(Report(events));
        server.Activate(0);
        Client client(server.Port());
        for (const std::string& piece : c.pieces) {
            client.Send(piece);
        }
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

TEST(TcpServerFraming, ADelimiterOfItsOwnEndsRequestsAndTheOpeningGoesOutBeforeAnyRead) {
    Events events;
    std::atomic<int> openings{0};
    TListenOptions options;
    options.delimiter = '\x03';
    options.opening = [&] { return "opening " + std::to_string(++openings) + Nul; };
    TTcpServer server(Report(events));
    server.Activate(0, options);

    Client first(server.Port());
    EXPECT_EQ(first.ReceiveToNul(), "opening 1") << "before the peer said anything";
    const std::string over(platform::MaxLineLength + 1, 'x');
    first.Send("one\x03two" + Nul + "still two\x03" + over + "\x03next\x03");
    const std::vector<std::string> wanted = {"OK one", "OK two" + Nul + "still two",
                                             "ERR Max line length exceeded.", "OK next"};
    for (const std::string& want : wanted) {
        EXPECT_EQ(events.Pop(), want);
    }
    Client second(server.Port());
    EXPECT_EQ(second.ReceiveToNul(), "opening 2");
    second.Close();
    EXPECT_EQ(events.Pop(), "ERR Connection Closed Gracefully.");
    EXPECT_EQ(openings, 2);
}

TEST(TcpServerFraming, TheReplyGoesOutWholeThenItsWrittenRoutineRunsThenTheConnectionCloses) {
    // Larger than any socket buffer, so a partial write would show.
    std::string big(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('A' + i % 26);
    }
    Events events;
    TTcpServer server([&](const TRequest& request) {
        return TReply{request.bytes + ":" + big + '\0', false,
                      [&](const std::string& error) { events.Push("written: " + error); }};
    });
    server.Activate(0);
    Client client(server.Port());
    client.Send(Request("hello"));
    const auto answer = client.ReceiveToNul();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 6 + big.size());
    EXPECT_EQ(*answer, "hello:" + big);
    EXPECT_TRUE(client.SeesClose());
    EXPECT_EQ(events.All(), std::vector<std::string>{"written: "}) << "before the close";
}

TEST(TcpServerFraming, WithoutAnAnswerTheWrittenRoutineRunsAtOnceAndTheReplyDecidesTheClose) {
    Events events;
    TTcpServer server([&](const TRequest& request) {
        return TReply{std::nullopt, request.bytes == "keep",
                      [&, text = request.bytes](const std::string& error) {
                          events.Push(text + " written: " + error);
                      }};
    });
    server.Activate(0);
    Client client(server.Port());
    client.Send(Request("keep") + Request("close") + Request("never read"));
    EXPECT_TRUE(client.SeesClose());
    EXPECT_EQ(events.All(), (std::vector<std::string>{"keep written: ", "close written: "}));
}

TEST(TcpServerLifecycle, SecondServerOnTheSamePortFailsToBind) {
    TTcpServer first(Echo(false));
    first.Activate(0);
    TTcpServer second(Echo(false));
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

// A program the process starts while the server runs (the way a test starts
// an encoder emulator) gets neither the listening socket nor a connection.
TEST(TcpServerLifecycle, SocketsAreNotHandedToStartedPrograms) {
    const std::set<int> before = testsupport::InheritableDescriptors();
    Events events;
    TTcpServer server(Report(events)); // kept open until the stop
    server.Activate(0);
    Client client(server.Port());
    client.Send(Request("held"));
    ASSERT_EQ(events.Pop(), "OK held");
    EXPECT_EQ(testsupport::InheritableDescriptors(), before);
    server.Deactivate();
}

TEST(TcpServerLifecycle, StopClosesConnectionsInEveryStateAndLogsWhatEachWasDoing) {
    Events log;
    Events entered;
    const std::string huge(64 * 1024 * 1024, 'x'); // more than any socket buffer holds
    const auto logWriteError = [&](const std::string& error) {
        if (!error.empty()) {
            log.Push(error);
        }
    };
    TTcpServer server(
        [&](const TRequest& request) -> TReply {
            if (!request.error.empty()) {
                log.Push(request.error);
                return {};
            }
            if (request.bytes == "handle") {
                entered.Push("handling");
                // A long operation that ends once the stop has closed the
                // connections (all at once): the first failed read is logged.
                log.WaitFor(1);
                return {"late answer" + std::string(1, '\0'), false, logWriteError};
            }
            if (request.bytes == "write") {
                entered.Push("writing");
                return {huge, false, logWriteError};
            }
            return {request.bytes + '\0', true, logWriteError}; // kept open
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
            [&](const TRequest&) {
                entered.Push("in");
                // A long device operation that ignores the close.
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
                routineFinished = true;
                return TReply{};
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
        [](const TRequest& request) {
            if (request.bytes == "boom") {
                throw std::runtime_error("handler failed");
            }
            return TReply{request.bytes + '\0', false, {}};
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
    TTcpServer server([](const TRequest& request) {
        return request.error.empty() ? TReply{"answer to " + request.bytes + '\0', true, {}} : TReply{};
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

namespace {

// One line from a pipe, without its '\n'; nullopt at its end or after
// SafetyWait.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (::poll(&p, 1, static_cast<int>(SafetyWait.count() * 1000)) <= 0 || ::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

void WriteLine(int fd, const std::string& text) {
    const std::string line = text + '\n';
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The child's side: an echo server whose process has used up every
// descriptor its own limit allows, until the parent says "free". Log lines
// and the port go to reports; the parent closing commands ends it.
int ServeWithoutDescriptors(int commands, int reports) {
    // Whatever this process was given stays out of the count.
    const int low = std::min(commands, reports), high = std::max(commands, reports);
    ::close_range(3, static_cast<unsigned>(low - 1), 0);
    ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);

    TTcpServer server(Echo(false), [reports](const std::string& line) { WriteLine(reports, line); });
    server.Activate(0);

    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) {
        return 10;
    }
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe + 16);
    if (probe < 0 || ::setrlimit(RLIMIT_NOFILE, &tight) != 0) {
        return 11;
    }
    std::vector<int> filler{probe};
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    WriteLine(reports, std::to_string(server.Port()));

    if (ReadLine(commands) != "free") {
        return 12;
    }
    // The limit first: every descriptor comes free at once.
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (const int fd : filler) {
        ::close(fd);
    }
    char c;
    while (::read(commands, &c, 1) > 0) {
    }
    server.Deactivate();
    return 0;
}

// A child process; killed if the test ends before it does.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The wait status.
    int Wait() {
        int status = -1;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

} // namespace

// The server runs in a process of its own with a descriptor limit of its own,
// so neither what the test runner hands down nor the client counts.
TEST(TcpServerLoad, AcceptingSurvivesRunningOutOfDescriptors) {
    int commands[2], reports[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(commands[1]);
        ::close(reports[0]);
        ::_exit(ServeWithoutDescriptors(commands[0], reports[1]));
    }
    Child child(pid);
    ::close(commands[0]);
    ::close(reports[1]);

    const auto port = ReadLine(reports[0]);
    ASSERT_TRUE(port.has_value());
    std::optional<std::string> answer;
    {
        Client client(static_cast<uint16_t>(std::stoi(*port)));
        EXPECT_EQ(ReadLine(reports[0]), "Accepting a connection failed: Too many open files");
        // Once descriptors are free again the waiting connection is served.
        WriteLine(commands[1], "free");
        client.Send(Request("still here"));
        answer = client.ReceiveToNul();
    }
    EXPECT_EQ(answer, "still here");
    ::close(commands[1]);
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(reports[0]);
}

TEST(TcpServerLoad, IdleConnectionsHoldNoThreadAndRequestsShareABoundedPool) {
    TTcpServer server(Echo(true));
    server.Activate(0);
    // Whatever the first request starts is running before the count.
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

    // Every connection asks at once; the pool's threads serve them all.
    for (int i = 0; i < Count; ++i) {
        clients[i]->Send(Request("r" + std::to_string(i)));
    }
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(clients[i]->ReceiveToNul(), "r" + std::to_string(i));
    }
    EXPECT_EQ(nettest::ThreadCount(), before) << "the pool's threads are there from the start";
}

TEST(TcpServerSend, APeerThatTakesNoByteOfItsAnswerIsClosedAndTheOthersGoOn) {
    Events log;
    const std::string huge(64 * 1024 * 1024, 'x'); // more than any socket buffer holds
    TTcpServer server(
        [&](const TRequest& request) -> TReply {
            if (!request.error.empty()) {
                return {};
            }
            if (request.bytes == "huge") {
                return {huge, true, [&](const std::string& error) { log.Push("written: " + error); }};
            }
            return {request.bytes + '\0', true, {}};
        },
        [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.sendTimeout = std::chrono::seconds(1);
    server.Activate(0, options);

    Client stuck(server.Port(), "127.0.0.1", "127.0.0.2");
    stuck.Send(Request("huge"));
    Client other(server.Port());
    for (const char* text : {"one", "two", "three"}) {
        other.Send(Request(text));
        EXPECT_EQ(other.ReceiveToNul(), text);
    }
    EXPECT_EQ(log.Pop(), "Connection from 127.0.0.2 closed: no byte of its answer taken within 1 s.");
    EXPECT_EQ(log.Pop(), "written: Connection timed out");
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
    other.Send(Request("still served"));
    EXPECT_EQ(other.ReceiveToNul(), "still served");
}

TEST(TcpServerSend, AnAnswerTakenSlowlyButSteadilyIsNotCutOff) {
    Events log;
    std::string big(32 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    TTcpServer server(
        [&](const TRequest&) {
            return TReply{big + '\0', false,
                          [&](const std::string& error) { log.Push("written: " + error); }};
        },
        [&](const std::string& line) { log.Push(line); });
    TListenOptions options;
    options.sendTimeout = std::chrono::seconds(4);
    server.Activate(0, options);
    // A small window, read a piece at a time: the whole answer takes the
    // client more than twice the time-out (512 pieces, 20 ms apart), while
    // the server waits for room in its send buffer far less than that, also
    // in a slow sanitizer build.
    Client client;
    ASSERT_TRUE(client.Connect(server.Port(), "127.0.0.1", "", 64 * 1024));
    client.Send(Request("big"));
    const auto answer = client.ReceiveToNul(std::chrono::milliseconds(20));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), big.size());
    EXPECT_TRUE(*answer == big);
    EXPECT_EQ(log.Pop(), "written: ");
    EXPECT_EQ(log.All(), std::vector<std::string>{}) << "nothing else is logged";
}
