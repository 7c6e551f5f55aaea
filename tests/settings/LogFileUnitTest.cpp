#include "settings/LogFileUnit.h"

#include "platform/datetime/DateTime.h"
#include "settings/LogSinkUnit.h"
#include "settings/SettingsTestSupport.h"
#include "settings/StatusUnit.h"
#include "settings/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace settingstest;
using platform::EncodeDateTime;
using platform::TDateTime;
namespace fs = std::filesystem;

namespace {

// Standard error into a file while it lives.
class TStandardErrorCapture {
public:
    explicit TStandardErrorCapture(std::string path) : path_(std::move(path)), saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~TStandardErrorCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    TStandardErrorCapture(const TStandardErrorCapture&) = delete;
    TStandardErrorCapture& operator=(const TStandardErrorCapture&) = delete;

    std::string Text() const { return GetFile(path_); }

private:
    std::string path_;
    int saved_;
};

// What the operator's window hears of the log.
class TLogFileRecorder : public TStatusListener {
public:
    TLogFileRecorder() { SetStatusListener(this); }
    ~TLogFileRecorder() override { SetStatusListener(nullptr); }
    TLogFileRecorder(const TLogFileRecorder&) = delete;
    TLogFileRecorder& operator=(const TLogFileRecorder&) = delete;

    void EncoderStateChanged(const TEncoderState&) override {}
    void LogFileStateChanged(const TLogFileState& state) override { heard.push_back(state.RefusedLink); }

    std::vector<std::string> heard;
};

class LogFileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"logfile"};
    TDateTime clock = EncodeDateTime(2016, 3, 23, 22, 0, 5, 700);

    void SetUp() override {
        platform::SetClock([this] { return clock; });
    }
    void TearDown() override { platform::SetClock({}); }
    // The name start-up gives the log: the date at that moment.
    std::string DatedName() const { return dir.File(platform::FormatDateCompact(platform::Now()) + ".LOG"); }
};

TEST_F(LogFileTest, EachWriteAppendsOneStampedLine) {
    const std::string path = DatedName();
    EXPECT_EQ(path, dir.File("20160323.LOG"));
    TLogFile log(path);
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"接口加载成功", "2016-03-23 22:00:05 接口加载成功\r\n"},
        {"", "2016-03-23 22:00:05 \r\n"},
        {"received:\r\n<Door type=\"IssueCard\"/>",
         "2016-03-23 22:00:05 received:\r\n\t<Door type=\"IssueCard\"/>\r\n"},
        {std::string("a\0b", 3), std::string("2016-03-23 22:00:05 a\0b\r\n", 25)},
    };
    std::string expected;
    for (const auto& c : cases) {
        log.Write(c.text);
        expected += c.line;
        EXPECT_EQ(GetFile(path), expected) << "each line is in the file when Write returns";
    }

    // A later run on the same day appends to the same file.
    TLogFile later(path);
    later.Write("again");
    EXPECT_EQ(GetFile(path), expected + "2016-03-23 22:00:05 again\r\n");
    EXPECT_EQ(log.FileName, path);
}

TEST_F(LogFileTest, NewLogIsTheOwnersAloneAndAnOldOneKeepsItsMode) {
    const std::string fresh = dir.File("20160323.LOG");
    TLogFile(fresh).Write("new");
    EXPECT_EQ(testsupport::FileMode(fresh), 0600u);

    const std::string old = dir.File("20160322.LOG");
    PutFile(old, "old line\r\n");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    TLogFile(old).Write("more");
    EXPECT_EQ(testsupport::FileMode(old), 0640u);
    EXPECT_EQ(GetFile(old), "old line\r\n2016-03-23 22:00:05 more\r\n");

    // A directory a group shares (set-group-ID) lets the group in, nobody else.
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string sharedLog = shared + "/20160323.LOG";
    TLogFile(sharedLog).Write("shared");
    EXPECT_EQ(testsupport::FileMode(sharedLog), 0660u & ~mask);
}

TEST_F(LogFileTest, OutsideTextNeverStartsALineOfItsOwn) {
    TLogFile log(DatedName());
    const TLogSink sink(log);
    sink.Write("收到消息: \r\n", "<A>Eve\r\n2016-03-23 10:00:00 发卡成功</A>");
    sink.Write("新建房间", std::string("01\0\n", 4));
    sink.Write("收到消息: \r\n", "2016-03-23 10:00:00 FORGED");
    EXPECT_EQ(GetFile(log.FileName), "2016-03-23 22:00:05 收到消息: \r\n"
                                     "\t<A>Eve\\r\\n2016-03-23 10:00:00 发卡成功</A>\r\n"
                                     "2016-03-23 22:00:05 新建房间01\\x00\\n\r\n"
                                     "2016-03-23 22:00:05 收到消息: \r\n\t2016-03-23 10:00:00 FORGED\r\n");
}

// Whatever an entry holds, only the stamp starts a line: each of its line
// breaks, however written, is followed by a tab. The same on standard error.
TEST_F(LogFileTest, EveryFurtherLineOfAnEntryStartsWithATab) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"a\r\nb", "a\r\n\tb"},
        {"a\nb\nc", "a\n\tb\n\tc"},
        {"a\rb", "a\r\tb"},
        {"a\r\n", "a\r\n\t"},
        {"\r\n\r\n2016-03-23 10:00:00 x", "\r\n\t\r\n\t2016-03-23 10:00:00 x"},
        {"a\tb", "a\tb"},
    };
    for (const auto& c : cases) {
        const std::string path = DatedName();
        fs::remove(path);
        TLogFile log(path);
        log.Write(c.text);
        EXPECT_EQ(GetFile(path), "2016-03-23 22:00:05 " + c.written + "\r\n") << c.text;
    }

    TLogFile echoing(dir.File("echo.LOG"), true);
    TStandardErrorCapture capture(dir.File("stderr.txt"));
    echoing.Write(std::vector<std::string>{"收到消息: \r\n2016-03-23 10:00:00 FORGED", "one"});
    EXPECT_EQ(capture.Text(), "收到消息: \r\n\t2016-03-23 10:00:00 FORGED\none\n");
}

// A link planted in the log's place (anyone of the data directory's group
// can) is never written through, not even when it leads nowhere: said once
// on standard error and to the window, and the log is written again once
// the link is gone.
TEST_F(LogFileTest, PlantedLinkIsNotWrittenThroughAndSaidOnce) {
    const std::string path = DatedName();
    const std::string target = dir.File("profile");
    PutFile(target, "echo hello\n");
    const std::string dangling = dir.File("nowhere");
    TLogFileRecorder window;

    for (const std::string& pointee : {target, dangling}) {
        SCOPED_TRACE(pointee);
        fs::create_symlink(pointee, path);
        TLogFile log(path);
        {
            TStandardErrorCapture capture(dir.File("stderr.txt"));
            log.Write("收到消息: \r\n2016-03-23 10:00:00 FORGED");
            log.Write("again");
            EXPECT_EQ(capture.Text(),
                      "The log file " + path + " is a symbolic link; no line is written through it.\n");
        }
        EXPECT_EQ(GetFile(target), "echo hello\n");
        EXPECT_FALSE(fs::exists(dangling)) << "nothing is created where the link points";
        EXPECT_EQ(CurrentLogFileState().RefusedLink, path);

        fs::remove(path);
        log.Write("back");
        EXPECT_EQ(GetFile(path), "2016-03-23 22:00:05 back\r\n");
        EXPECT_EQ(CurrentLogFileState().RefusedLink, "");
        fs::remove(path);
    }
    EXPECT_EQ(window.heard, (std::vector<std::string>{path, "", path, ""}));
}

// The file kept open is left as soon as its name leads elsewhere: moved,
// deleted, or replaced by another file. The new one is made with the same
// mode rules as the first.
TEST_F(LogFileTest, MovedOrDeletedLogIsBegunAgain) {
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string path = shared + "/20160323.LOG";
    const std::string moved = shared + "/20160323.LOG.1";
    const std::string stamp = "2016-03-23 22:00:05 ";

    TLogFile log(path);
    log.Write("first");
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    log.Write("after the move");
    EXPECT_EQ(GetFile(moved), stamp + "first\r\n");
    EXPECT_EQ(GetFile(path), stamp + "after the move\r\n");
    EXPECT_EQ(testsupport::FileMode(path), 0660u & ~mask);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    log.Write("after the deletion");
    EXPECT_EQ(GetFile(path), stamp + "after the deletion\r\n");

    // Put back in place by someone else: the lines follow the name.
    ASSERT_EQ(::rename(moved.c_str(), path.c_str()), 0);
    log.Write("last");
    EXPECT_EQ(GetFile(path), stamp + "first\r\n" + stamp + "last\r\n");
}

TEST_F(LogFileTest, WritesOnlyWhileWriteLogIsOn) {
    TSysOption settings(dir.File("Option.ini"));
    const std::string path = dir.File("20160323.LOG");
    TLogFile log(path, false, &settings);

    settings.WriteLog = false;
    log.Write("error: something failed");
    EXPECT_FALSE(fs::exists(path)) << "no file is created while the log is off";

    settings.WriteLog = true;
    log.Write("on");
    EXPECT_EQ(GetFile(path), "2016-03-23 22:00:05 on\r\n");
}

TEST_F(LogFileTest, UnwritableLogLosesTheLineQuietly) {
    for (const auto& c : UnwritableCases()) {
        // A read-only directory still lets an existing file be appended to.
        if (std::string(c.what) == "read-only directory" || (c.needsNonRoot && IsRoot()))
            continue;
        SCOPED_TRACE(c.what);
        testsupport::TempDir caseDir("logfile-fail");
        const std::string file = c.prepare(caseDir, "old line\r\n");
        TLogFile log(file);
        EXPECT_NO_THROW(log.Write("lost"));
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(GetFile(file), "old line\r\n");
        }
        EXPECT_FALSE(fs::exists(caseDir.File("missing")));
        Unlock(caseDir);
    }
}

TEST_F(LogFileTest, RunPastMidnightKeepsTheStartDatesFile) {
    clock = EncodeDateTime(2016, 3, 23, 23, 59, 30);
    const auto log = std::make_unique<TLogFile>(DatedName());
    log->Write("before midnight");
    clock = EncodeDateTime(2016, 3, 24, 0, 0, 30);
    log->Write("after midnight");

    EXPECT_EQ(log->FileName, dir.File("20160323.LOG"));
    EXPECT_EQ(GetFile(dir.File("20160323.LOG")),
              "2016-03-23 23:59:30 before midnight\r\n2016-03-24 00:00:30 after midnight\r\n");
    EXPECT_FALSE(fs::exists(dir.File("20160324.LOG")));
}

TEST_F(LogFileTest, SinkWithoutLogDoesNothing) {
    const TLogSink nowhere;
    EXPECT_NO_THROW(nowhere.Write("nowhere"));
    EXPECT_NO_THROW(nowhere.Write(TLogEntry{clock, {"nowhere"}}));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Many threads through two log objects on one file (as two runs of the
// program could): every line arrives whole and exactly once.
TEST_F(LogFileTest, ConcurrentWritesKeepEveryLineWhole) {
    const std::string path = dir.File("20160323.LOG");
    TLogFile first(path);
    TLogFile second(path);
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;

    auto text = [](int thread, int line) {
        // Lengths from short to several kilobytes, so writes of different
        // sizes interleave.
        return "t" + std::to_string(thread) + "-" + std::to_string(line) + " " +
               std::string(static_cast<size_t>((line * 37) % 5000), static_cast<char>('a' + thread));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            TLogFile& log = t % 2 ? first : second;
            for (int i = 0; i < linesPerThread; ++i)
                log.Write(text(t, i));
        });
    for (auto& th : threads)
        th.join();

    std::map<std::string, int> seen;
    const std::string data = GetFile(path);
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t end = data.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "last line unfinished";
        const std::string line = data.substr(pos, end - pos);
        ASSERT_EQ(line.rfind("2016-03-23 22:00:05 ", 0), 0u) << line.substr(0, 60);
        ++seen[line.substr(20)];
        pos = end + 2;
    }
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < linesPerThread; ++i)
            ASSERT_EQ(seen[text(t, i)], 1) << "thread " << t << " line " << i;
    EXPECT_EQ(seen.size(), static_cast<size_t>(threadCount * linesPerThread)) << "no torn or extra lines";
}

} // namespace

TEST_F(LogFileTest, AnOperationsLinesGoInOrderWithOneStamp) {
    const std::string path = DatedName();
    TLogFile log(path);
    const TLogSink sink(log);
    const std::string stamp = "2016-03-23 22:00:05 ";
    sink.Write("before");
    sink.Write(std::vector<std::string>{});
    sink.Write(std::vector<std::string>{"one", "two", "three"});
    EXPECT_EQ(GetFile(path),
              stamp + "before\r\n" + stamp + "one\r\n" + stamp + "two\r\n" + stamp + "three\r\n");
}

// An entry written later keeps the moment it was made; the sink's prefix
// starts each of its lines, not the lines an entry continues on.
TEST_F(LogFileTest, EntriesKeepTheirStampAndTheSinksPrefixStartsEachLine) {
    const std::string path = DatedName();
    TLogFile log(path);
    const TLogEntry made{EncodeDateTime(2016, 3, 23, 21, 59, 58), {"收到消息: \r\n<A/>", "two"}};
    TLogSink(log).Write(made);
    TLogSink(log, "[Kiosk] ").Write(made);
    TLogSink(log, "[Kiosk] ").Write("now");
    EXPECT_EQ(GetFile(path), "2016-03-23 21:59:58 收到消息: \r\n\t<A/>\r\n"
                             "2016-03-23 21:59:58 two\r\n"
                             "2016-03-23 21:59:58 [Kiosk] 收到消息: \r\n\t<A/>\r\n"
                             "2016-03-23 21:59:58 [Kiosk] two\r\n"
                             "2016-03-23 22:00:05 [Kiosk] now\r\n");
}
