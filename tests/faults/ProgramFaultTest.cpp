// Faults around the running strevan program: the encoder emulator killed and
// started again, Client.mdb locked by another process, made read-only or
// removed, the log file unwritable, and peers that misbehave while the
// program is stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "FaultSupport.h"
#include "OutageChecks.h"
#include "RequestFlow.h"
#include "support/Emulator.h"
#include "support/PmsClient.h"
#include "support/StrevanProcess.h"

namespace {

using namespace faults;

// The listener waits up to 5000 ms for its connection threads when it stops;
// the rest of the shut-down is quick.
constexpr auto StopLimit = 10s;

// strevan beside an encoder emulator, with Client.mdb and the settings.
class TProgram {
public:
    // beforeStart sees the database file before the program starts.
    explicit TProgram(const std::string& lockSettings = "",
                      const std::function<void(const std::string&)>& beforeStart = {})
        : port_(e2e::FreePort()) {
        CreateClientDb(Db());
        if (beforeStart)
            beforeStart(Db());
        strevan_.WriteSettings("[SysOption]\nDoorlockPortNo=" + std::to_string(port_) +
                               "\n[DoorlockOption]\nPortName=" + encoder_.LinkPath() + "\n" + lockSettings);
        strevan_.Start();
        if (!e2e::WaitFor([&] { return e2e::Listening(port_); }))
            throw std::runtime_error("strevan does not listen: " + strevan_.Output());
    }

    uint16_t Port() const { return port_; }
    std::string Db() const { return strevan_.File("Client.mdb"); }
    e2e::TStrevan& Strevan() { return strevan_; }
    testsupport::Emulator& Encoder() { return encoder_; }
    std::vector<std::string> LogLines() const { return strevan_.LogLines(); }
    std::string Log() const { return strevan_.Log(); }

    // SIGTERM: the program ends in order within the limit, exit code 0, the
    // driver released last.
    void StopAndCheck() {
        const auto start = Clock::now();
        strevan_.Signal(SIGTERM);
        const int status = strevan_.WaitExit(StopLimit + 5s);
        EXPECT_TRUE(e2e::ExitedWith(status, 0)) << "status " << status << "\n" << strevan_.Output();
        EXPECT_LE(Clock::now() - start, StopLimit);
        const auto lines = strevan_.LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "卸载接口成功") << strevan_.Log();
    }

private:
    testsupport::Emulator encoder_;
    e2e::TStrevan strevan_;
    uint16_t port_;
};

// The index of the first line at or after from that holds text, or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

const std::string NativeDbSettings = "UseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n";

// The encoder goes away under the running program and comes back on the same
// port name: requests meanwhile are answered "500", and the library opens
// the port again by itself, so later requests are answered "200" without
// anyone touching the program.
TEST(ProgramEncoderOutage, RequestsAreAnsweredThroughoutAndServedAgainOnceTheEncoderIsBack) {
    constexpr int clients = 3;
    TProgram program("SaveDoorlockRecord=1\n");
    TRequestFlow flow(program.Port(), clients);
    ASSERT_TRUE(flow.WaitForAnswers("200", 6, Clock::now()));
    program.Encoder().Stop(SIGKILL);
    ASSERT_TRUE(flow.WaitForAnswers("500", 6, Clock::now()));
    program.Encoder().Restart();
    const auto back = Clock::now();
    ASSERT_TRUE(flow.WaitForAnswers("200", 6, back));
    flow.Stop();

    const TOutageCounts counts = CheckOutage(flow.Exchanges(), back, program.LogLines(), clients);
    program.StopAndCheck();
    CheckIssueRecords(program.Db(), counts);
}

// A new card while another process holds the database's write lock for
// less than the store waits: the store waits, the answer is "200", and
// nothing is lost.
TEST(ProgramStoreFaults, LockHeldBrieflyIsWaitedFor) {
    TProgram program(NativeDbSettings);
    auto locker = std::make_unique<TDbLocker>(program.Db());
    auto answer =
        std::async(std::launch::async, [&] { return Ask(program.Port(), IssueRequest("21", false)); });
    // Held on past the moment the request came (its line is in the log before
    // its operation starts), so the store surely meets the lock (writing
    // the card takes milliseconds).
    EXPECT_TRUE(e2e::WaitFor([&] { return CountLines(program.LogLines(), "收到消息") == 1; }, 20s))
        << program.Log();
    std::this_thread::sleep_for(1000ms);
    locker.reset();
    const TAnswer a = answer.get();
    EXPECT_EQ(a.ResultCode(), "200") << a.Text;
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_Room where RoomNo = '010221'"), 1);
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_IssueCardRecord"), 1);
    program.StopAndCheck();
}

// The lock held for longer than the store waits: neither a new card nor a
// copy is written, both are answered "500" without a number, and why is
// logged. Once the lock is gone the store works again.
TEST(ProgramStoreFaults, LockHeldTooLongLeavesTheCardUntouchedAndIsLogged) {
    TProgram program(NativeDbSettings);
    const TAnswer first = Ask(program.Port(), IssueRequest("22", false));
    ASSERT_EQ(first.ResultCode(), "200") << first.Text;
    const int64_t card = Ask(program.Port(), ReadRequest).CardNo();
    {
        TDbLocker locker(program.Db());
        for (const bool copy : {false, true}) {
            const TAnswer a = Ask(program.Port(), IssueRequest("22", copy));
            EXPECT_EQ(a.ResultCode(), "500") << a.Text;
            EXPECT_EQ(a.CardNo(), 0) << a.Text;
        }
        // The card on the encoder is still the first one.
        EXPECT_EQ(Ask(program.Port(), ReadRequest).CardNo(), card);
    }
    EXPECT_EQ(CountLines(program.LogLines(), "no card written."), 2u) << program.Log();
    EXPECT_GE(CountLines(program.LogLines(), "locked"), 2u) << program.Log();
    const TAnswer again = Ask(program.Port(), IssueRequest("22", false));
    EXPECT_EQ(again.ResultCode(), "200") << again.Text;
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_Room where RoomNo = '010222'"), 1);
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_IssueCardRecord"), 2);
    program.StopAndCheck();
}

// How the database file is taken away, and how it comes back.
struct TStoreLoss {
    const char* Name;
    bool BeforeStart; // taken away before the program starts
    // Makes the store unusable; false when this machine cannot (the test is
    // then skipped).
    bool (*Break)(const std::string& db, TImmutableFiles& immutable);
    void (*Mend)(const std::string& db, TImmutableFiles& immutable);
    // Whether the store still takes writes meanwhile: new cards and copies
    // are then served, otherwise neither is written.
    bool StoreServes;
};

bool MakeImmutable(const std::string& db, TImmutableFiles& immutable) {
    return immutable.Set({db});
}
void ClearImmutable(const std::string&, TImmutableFiles& immutable) {
    immutable.Clear();
}

const TStoreLoss StoreLosses[] = {
    // Made read-only under the open connection: what is written waits in the
    // store's journal beside the file until the file can take it again, so
    // nothing fails and nothing is lost.
    {"ReadOnlyWhileRunning", false, MakeImmutable, ClearImmutable, true},
    // Read-only from the start: the store cannot write, so no card is made.
    {"ReadOnlyAtStart", true, MakeImmutable, ClearImmutable, false},
    // Removed under the open connection: nothing may go into the removed file.
    {"RemovedWhileRunning", false,
     [](const std::string& db, TImmutableFiles&) {
         std::filesystem::remove(db);
         return true;
     },
     [](const std::string& db, TImmutableFiles&) {
         for (const char* journal : {"-wal", "-shm"})
             std::filesystem::remove(db + journal);
         CreateClientDb(db);
     },
     false},
};

class ProgramStoreLoss : public ::testing::TestWithParam<TStoreLoss> {};

TEST_P(ProgramStoreLoss, AnswersFollowTheStoreAndNothingIsLostOnceItIsBack) {
    const TStoreLoss& loss = GetParam();
    TImmutableFiles immutable;
    bool broken = true;
    TProgram program(NativeDbSettings, [&](const std::string& db) {
        if (loss.BeforeStart)
            broken = loss.Break(db, immutable);
    });
    if (!loss.BeforeStart)
        broken = loss.Break(program.Db(), immutable);
    if (!broken)
        GTEST_SKIP() << "the file system here cannot make files immutable";

    const TAnswer fresh = Ask(program.Port(), IssueRequest("32", false));
    const TAnswer copy = Ask(program.Port(), IssueRequest("31", true));
    const TAnswer read = Ask(program.Port(), ReadRequest);
    loss.Mend(program.Db(), immutable);

    const char* const code = loss.StoreServes ? "200" : "500";
    EXPECT_EQ(fresh.ResultCode(), code) << fresh.Text;
    EXPECT_EQ(copy.ResultCode(), code) << copy.Text;
    // A card is made only when the store takes it.
    EXPECT_EQ(fresh.CardNo() != 0, loss.StoreServes) << fresh.Text;
    EXPECT_EQ(copy.CardNo() != 0, loss.StoreServes) << copy.Text;
    // A read does not depend on the store.
    EXPECT_EQ(read.ResultCode(), "200") << read.Text;

    // Between the request and the handler's line: the driver's success, or
    // the store's error and why no card was written; the start-up's probe of
    // the port may end in between.
    const auto lines = program.LogLines();
    const long begin = IndexOf(lines, "<RoomCode>32</RoomCode>");
    const long end = IndexOf(lines, "房间(32)发卡");
    ASSERT_GE(begin, 0) << program.Log();
    ASSERT_GT(end, begin) << program.Log();
    std::vector<std::string> between;
    for (long i = begin + 1; i < end; ++i)
        if (lines[i] != "执行操作->" && lines[i] != "Connection Closed Gracefully.")
            between.push_back(lines[i]);
    if (loss.StoreServes) {
        ASSERT_EQ(between.size(), 2u) << program.Log();
        EXPECT_EQ(between[0].rfind("发卡成功,卡号为:", 0), 0u) << program.Log();
        EXPECT_EQ(between[1], "新建房间010232");
        EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_IssueCardRecord where RoomNo = '010232'"),
                  1);
    } else {
        ASSERT_EQ(between.size(), 2u) << program.Log();
        EXPECT_NE(between[0].find("Client.mdb"), std::string::npos) << program.Log();
        EXPECT_EQ(between[1], "Room 010232: the card record store did not answer as an issue needs; no card "
                              "written.");
    }

    // Once the file is back, new cards are stored again.
    const TAnswer after = Ask(program.Port(), IssueRequest("33", false));
    EXPECT_EQ(after.ResultCode(), "200") << after.Text << "\n" << program.Log();
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_Room where RoomNo = '010233'"), 1);
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_IssueCardRecord where RoomNo = '010233'"), 1);
    program.StopAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Losses, ProgramStoreLoss, ::testing::ValuesIn(StoreLosses),
                         [](const auto& info) { return std::string(info.param.Name); });

bool CanAppend(const std::string& path) {
    std::ofstream out(path, std::ios::app);
    out << "x" << std::flush;
    return static_cast<bool>(out);
}

// How the log file stops taking lines.
struct TLogLoss {
    const char* Name;
    bool (*Break)(const std::string& log, TImmutableFiles& immutable);
};

const TLogLoss LogLosses[] = {
    {"ReplacedByDirectory",
     [](const std::string& log, TImmutableFiles&) {
         std::filesystem::remove(log);
         return std::filesystem::create_directory(log);
     }},
    {"Immutable", [](const std::string& log, TImmutableFiles& immutable) { return immutable.Set({log}); }},
};

class ProgramLogLoss : public ::testing::TestWithParam<TLogLoss> {};

// One request's result code, given once the program has closed the
// connection, which it does after the request's last log line.
std::string AskToTheEnd(uint16_t port, const std::string& request) {
    testsupport::PmsClient client(port);
    client.SendRequest(request);
    const std::string code = client.ReadAnswer().ResultCode();
    EXPECT_TRUE(client.ServerCloses());
    return code;
}

TEST_P(ProgramLogLoss, RequestsAreStillAnswered) {
    TProgram program(NativeDbSettings);
    ASSERT_EQ(Ask(program.Port(), ReadRequest).ResultCode(), "200");
    // The request's last log line comes after its answer, and the start-up
    // probe's end at any time: the size is taken once both are in.
    ASSERT_TRUE(e2e::WaitFor([&] {
        const auto lines = program.LogLines();
        return CountLines(lines, "完成一次操作") == 1 &&
               CountLines(lines, "Connection Closed Gracefully.") == 1;
    })) << program.Strevan().Log();
    const auto names = program.Strevan().LogFiles();
    ASSERT_EQ(names.size(), 1u);
    const std::string log = program.Strevan().File(names[0]);
    const auto sizeBefore = std::filesystem::file_size(log);

    TImmutableFiles immutable;
    if (!GetParam().Break(log, immutable))
        GTEST_SKIP() << "the file system here cannot make files immutable";
    // Writing really fails now, even for root.
    EXPECT_FALSE(CanAppend(log));

    // Each request's lines are tried before the file is mended: none may
    // arrive late and land in it.
    EXPECT_EQ(AskToTheEnd(program.Port(), IssueRequest("41", false)), "200");
    EXPECT_EQ(AskToTheEnd(program.Port(), ReadRequest), "200");
    EXPECT_EQ(AskToTheEnd(program.Port(), EraseRequest), "200");
    EXPECT_EQ(QueryNumber(program.Db(), "select count(*) from T_IssueCardRecord where RoomNo = '010241'"), 1);

    immutable.Clear();
    if (std::filesystem::is_directory(log)) {
        std::filesystem::remove(log);
    } else {
        EXPECT_EQ(std::filesystem::file_size(log), sizeBefore);
    }
    // Lines are written again once the file can take them.
    EXPECT_EQ(Ask(program.Port(), ReadRequest).ResultCode(), "200");
    EXPECT_GE(CountLines(program.LogLines(), "读卡成功"), 1u);
    program.StopAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Losses, ProgramLogLoss, ::testing::ValuesIn(LogLosses),
                         [](const auto& info) { return std::string(info.param.Name); });

// A request sent one byte at a time.
TAnswer AskSlowly(uint16_t port, const std::string& request) {
    testsupport::PmsClient client;
    if (!client.Connect(port))
        return TAnswer{};
    const std::string bytes = request + '\0';
    bool sent = true;
    for (char c : bytes) {
        sent = sent && client.Send(std::string(1, c));
        std::this_thread::sleep_for(1ms);
    }
    TAnswer answer;
    if (sent)
        answer = client.ReadAnswer(60s);
    answer.Connected = true;
    return answer;
}

// Connects, sends nothing and closes: the server reads the end of the
// stream and closes too.
void OpenAndClose(uint16_t port) {
    testsupport::PmsClient client;
    if (!client.Connect(port))
        return;
    client.ShutdownWrite();
    client.ReadAnswer(10s);
}

// Sends a request and goes away at once, with a reset rather than a close.
void AskAndVanish(uint16_t port, const std::string& request) {
    testsupport::PmsClient client;
    if (!client.Connect(port))
        return;
    client.SendRequest(request);
    client.Reset();
}

// Everything a careless or hostile network does at once, and the program
// stopped in the middle of it: it ends in order within the limit, and lets
// go of its port, the encoder's port and the database.
TEST(ProgramPeers, MisbehavingPeersAndAStopInTheMiddle) {
    TProgram program(NativeDbSettings);
    const uint16_t port = program.Port();

    std::vector<testsupport::PmsClient> idle(20);
    for (auto& client : idle)
        client.Connect(port);

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> burst;
    // Each burst client closes its sending side and waits for the server to
    // close in turn, so no more connections wait to be accepted than the
    // listen queue holds (it would drop the rest, and their retries would
    // take a second each).
    for (int t = 0; t < 12; ++t)
        burst.emplace_back([&] {
            while (!stop && opened.fetch_add(1) < 10'000)
                OpenAndClose(port);
        });
    // A bounded number: requests are served in arrival order, so a peer that
    // sends faster than the encoder serves would hold up everyone queued
    // behind it, however long the test ran.
    std::thread vanishing([&] {
        for (int i = 0; !stop && i < 500; ++i)
            AskAndVanish(port, i % 2 ? IssueRequest("51", false) : ReadRequest);
    });
    const TAnswer slow = AskSlowly(port, IssueRequest("52", false));
    EXPECT_EQ(slow.ResultCode(), "200") << slow.Text;

    // Wait for the burst to be well under way, then stop the program while
    // the idle peers, the vanishing peers and the rest of the burst go on.
    EXPECT_TRUE(e2e::WaitFor([&] { return opened >= 5'000; }, 60s));
    program.StopAndCheck();
    stop = true;
    for (auto& t : burst)
        t.join();
    vanishing.join();
    idle.clear();

    const auto lines = program.LogLines();
    EXPECT_GE(CountLines(lines, "Connection Closed Gracefully."), 4'900u);
    EXPECT_EQ(CountLines(lines, "房间(52)发卡成功"), 1u);
    // Released: the listening port, the encoder's port and the database.
    EXPECT_FALSE(e2e::Listening(port));
    EXPECT_NO_THROW(TDbLocker(program.Db()).Release());
}

} // namespace
