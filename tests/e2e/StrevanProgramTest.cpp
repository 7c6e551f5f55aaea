#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/datetime/DateTime.h"
#include "support/Emulator.h"
#include "support/StrevanProcess.h"

using namespace e2e;

namespace {

const char* const ReadCardRequest = R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="ReadCard"/>)";

std::string Settings(uint16_t port, const std::string& encoderPort) {
    return "[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
           "\n[DoorlockOption]\nPortName=" + encoderPort + "\n";
}

// The index of the first line holding text, or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

// The default port is the machine's: ctest runs the test using it alone, and
// this lock keeps out the same test of other copies of the suite running at
// the same time (other build trees, other checkouts).
class TDefaultPortLock {
public:
    TDefaultPortLock()
        : fd_(::open("/tmp/strevan-tests-port-8886.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TDefaultPortLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TDefaultPortLock(const TDefaultPortLock&) = delete;
    TDefaultPortLock& operator=(const TDefaultPortLock&) = delete;

private:
    int fd_;
};

// A card issue whose twelfth child asks the listener to keep door-lock
// connections open after their request (whatever the issue's outcome).
const char* const KeepOpenRequest =
    R"(<DoorRequest type="IssueCard"><RequestID/><RegisterId>R1</RegisterId><BuildingCode>00</BuildingCode>)"
    R"(<FloorCode>01</FloorCode><RoomCode>01</RoomCode><GuestName>G</GuestName>)"
    R"(<CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00</CheckInTime>)"
    R"(<CheckOutDate>2016-03-25</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>)"
    R"(<KeepConnectionOpen>1</KeepConnectionOpen></DoorRequest>)";

// PMS clients on kept-open connections, each with a few ReadCard requests
// sent ahead of their answers and the next sent as soon as one is answered,
// until the listener closes the connection.
class TReadCardFlood {
public:
    TReadCardFlood(uint16_t port, int clients, int depth) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, depth] { Run(port, depth); });
    }
    ~TReadCardFlood() { Stop(); }
    TReadCardFlood(const TReadCardFlood&) = delete;
    TReadCardFlood& operator=(const TReadCardFlood&) = delete;

    // Waits until count answers of success came; false when they do not.
    bool WaitForAnswers(long count) const {
        return WaitFor([&] { return answered_.load() >= count; }, 90s);
    }
    long Answered() const { return answered_.load(); }
    long Failed() const { return failed_.load(); }

    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

private:
    void Run(uint16_t port, int depth) {
        testsupport::PmsClient client;
        if (!client.Connect(port))
            return;
        for (int i = 0; i < depth; ++i)
            client.SendRequest(ReadCardRequest);
        while (!stop_) {
            const testsupport::PmsAnswer answer = client.ReadAnswer(10s);
            if (!answer.Answered)
                return; // the listener closed the connection
            ++(answer.ResultCode() == "200" ? answered_ : failed_);
            if (!client.SendRequest(ReadCardRequest))
                return;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> answered_{0};
    std::atomic<long> failed_{0};
    std::vector<std::thread> threads_;
};

// A first run in an empty program directory takes every default.
TEST(StrevanProgramTest, FirstRunInAnEmptyDirectoryTakesTheDefaults) {
    const TDefaultPortLock portLock;
    if (!PortFree(8886))
        GTEST_SKIP() << "port 8886 is in use on this machine";
    TStrevan strevan;
    const std::string today = platform::FormatDateCompact(platform::Now());
    strevan.Start();
    ASSERT_TRUE(WaitFor([] { return Listening(8886); })) << strevan.Output();
    ASSERT_TRUE(WaitFor([&] { return IndexOf(strevan.LogLines(), "接口加载") >= 0; })) << strevan.Log();

    const auto names = strevan.LogFiles();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == today + ".LOG" ||
                names[0] == platform::FormatDateCompact(platform::Now()) + ".LOG")
        << names[0];
    const auto lines = strevan.LogLines();
    ASSERT_GE(lines.size(), 2u) << strevan.Log();
    // The store's open error first (no Client.mdb), then the driver's result.
    EXPECT_NE(lines[0].find("Client.mdb"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1] == "接口加载成功" || lines[1] == "接口加载失败") << lines[1];
    // Start-up does not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(strevan.File("Option.ini")));

    strevan.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << strevan.Output();
    EXPECT_FALSE(Listening(8886));
}

// Bytes no editor would write, the same in every run.
std::string RandomBytes() {
    std::mt19937 generator(25);
    std::string bytes(512, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A settings file of random bytes is no settings file: the run takes every
// default (the default port among them) and says so in one line, in the
// log and on standard error.
TEST(StrevanProgramTest, SettingsFileOfRandomBytesTakesTheDefaultsAndSaysSo) {
    const TDefaultPortLock portLock;
    if (!PortFree(8886))
        GTEST_SKIP() << "port 8886 is in use on this machine";
    TStrevan strevan;
    strevan.WriteSettings(RandomBytes());
    strevan.Start();
    ASSERT_TRUE(WaitFor([] { return Listening(8886); })) << strevan.Output();
    ASSERT_TRUE(WaitFor([&] { return IndexOf(strevan.LogLines(), "接口加载") >= 0; })) << strevan.Log();

    const std::string line =
        "The settings file " + strevan.File("Option.ini") + " cannot be read: it is not text (byte 0x";
    const auto lines = strevan.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); every setting takes its default.")) << lines[0];
    EXPECT_EQ(IndexOf(std::vector<std::string>(lines.begin() + 1, lines.end()), "settings file"), -1)
        << "said once";
    EXPECT_NE(strevan.Output().find("strevan: " + lines[0] + "\n"), std::string::npos) << strevan.Output();
    EXPECT_EQ(testsupport::GetFile(strevan.File("Option.ini")), RandomBytes()) << "the file is left as it is";

    strevan.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << strevan.Output();
}

// Tolvik reads the Option.ini beside it for its language: one of random
// bytes is said so on standard error.
TEST(TolvikProgramTest, SettingsFileOfRandomBytesIsSaidSo) {
    testsupport::TempDir dir("tolvik-e2e");
    for (const char* file : {"tolvik", "libInterfaceW412V8.so"})
        std::filesystem::copy_file(std::string(STREVAN_BIN_DIR) + "/" + file, dir.File(file));
    testsupport::PutFile(dir.File("Option.ini"), RandomBytes());
    testsupport::ProcessOptions options;
    options.Stdout = dir.File("output.txt");
    options.StderrToStdout = true;
    options.CLocale = true;
    testsupport::Process tolvik({dir.File("tolvik"), "-platform", "offscreen"}, options);
    const std::string line =
        "tolvik: the settings file " + dir.File("Option.ini") + " cannot be read: it is not text (byte 0x";
    EXPECT_TRUE(WaitFor([&] {
        return testsupport::GetFile(dir.File("output.txt")).find(line) != std::string::npos;
    })) << testsupport::GetFile(dir.File("output.txt"));
    tolvik.Signal(SIGTERM);
    tolvik.Wait(20s);
}

struct SignalCase {
    const char* what;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.what;
}

class StrevanSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StrevanSignalTest, EndsTheRunInOrderWithExitCodeZero) {
    testsupport::Emulator encoder;
    TStrevan strevan;
    const uint16_t port = FreePort();
    strevan.WriteSettings(Settings(port, encoder.LinkPath()));
    strevan.Start();
    ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << strevan.Output() << strevan.Log();

    testsupport::PmsClient pms;
    ASSERT_TRUE(pms.Connect(port));
    const std::string answer = pms.Ask(ReadCardRequest);
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
    // A connection left idle must not hold up the stop.
    testsupport::PmsClient idle;
    ASSERT_TRUE(idle.Connect(port));

    strevan.Signal(GetParam().signal);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << strevan.Output();
    EXPECT_FALSE(Listening(port));

    const auto lines = strevan.LogLines();
    const long opened = IndexOf(lines, "接口加载成功");
    const long served = IndexOf(lines, "读卡成功");
    const long closed = IndexOf(lines, "卸载接口成功");
    EXPECT_GE(opened, 0) << strevan.Log();
    EXPECT_GT(served, opened) << strevan.Log();
    EXPECT_GT(closed, served) << strevan.Log();
    EXPECT_EQ(closed, static_cast<long>(lines.size()) - 1) << strevan.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, StrevanSignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.what); });

// The window falls behind a flood of requests; a termination signal still
// stops the listener at once and ends the run in order.
TEST(StrevanProgramTest, TerminationUnderAFloodEndsTheRunWithinSeconds) {
    testsupport::Emulator encoder;
    TStrevan strevan;
    const uint16_t port = FreePort();
    strevan.WriteSettings(Settings(port, encoder.LinkPath()));
    strevan.Start();
    ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << strevan.Output() << strevan.Log();

    const std::string kept = testsupport::Ask(port, KeepOpenRequest).Text;
    ASSERT_NE(kept.find("<ResultCode>"), std::string::npos) << kept;
    TReadCardFlood flood(port, 16, 4);
    // Long enough for a window that shows every line to be far behind.
    ASSERT_TRUE(flood.WaitForAnswers(20000)) << flood.Answered() << " answered";
    strevan.Signal(SIGTERM);
    // A bound for a stop held up behind the window, not a measure of speed.
    const int status = strevan.WaitExit(5s);
    flood.Stop();
    EXPECT_TRUE(ExitedWith(status, 0)) << status << strevan.Output();
    EXPECT_EQ(flood.Failed(), 0);
    EXPECT_FALSE(Listening(port));
    const auto lines = strevan.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "卸载接口成功") << lines.back();
}

TEST(StrevanProgramTest, SecondCopyFailsToBindAndRunsWithoutListening) {
    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    TStrevan first;
    first.WriteSettings(Settings(port, encoder.LinkPath()));
    first.Start();
    ASSERT_TRUE(WaitFor([&] { return Listening(port); })) << first.Output();

    TStrevan second;
    second.WriteSettings(Settings(port, "COM1"));
    second.Start();
    // It reports the bind error (shown in a box and kept in its log) and runs on.
    ASSERT_TRUE(WaitFor([&] { return IndexOf(second.LogLines(), "in use") >= 0; })) << second.Log();
    const auto lines = second.LogLines();
    EXPECT_NE(std::string(lines.back()).find("in use"), std::string::npos) << second.Log();
    EXPECT_TRUE(second.Running());

    // The first copy still serves the port.
    testsupport::PmsClient pms;
    ASSERT_TRUE(pms.Connect(port));
    EXPECT_NE(pms.Ask(ReadCardRequest).find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(IndexOf(second.LogLines(), "收到消息"), -1);
    EXPECT_GE(IndexOf(first.LogLines(), "收到消息"), 0);

    second.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(second.WaitExit(), 0)) << second.Output();
    EXPECT_TRUE(Listening(port));
    first.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(first.WaitExit(), 0)) << first.Output();
}

} // namespace
