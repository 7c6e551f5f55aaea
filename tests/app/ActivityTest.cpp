#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MainFormUnit.h"
#include "doorlock/StrevanUnit.h"
#include "request/ActivityUnit.h"
#include "settings/StatusUnit.h"
#include "support/Emulator.h"
#include "support/FormTestSupport.h"
#include "support/PmsClient.h"

using namespace formtest;

namespace {

// One request to 127.0.0.1:port; gives the answer without its NUL ("" when
// the server closed without one).
std::string Exchange(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string bytes = request + std::string(1, '\0');
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            char c = 0;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\0')
                answer.push_back(c);
        }
    }
    ::close(fd);
    return answer;
}

const std::string IssueXml =
    "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>R1</RegisterId>"
    "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomCode>01</RoomCode>"
    "<GuestName>G</GuestName><CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00</CheckInTime>"
    "<CheckOutDate>2016-03-25</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
    "</DoorRequest>";
const std::string ReadXml = "<DoorRequest type=\"ReadCard\"/>";

class ActivityTest : public TProgramFixture {
protected:
    void SetUp() override {
        TProgramFixture::SetUp();
        PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(testsupport::FreePort()) + "\n");
        LoadSettings();
    }

    static QPlainTextEdit* Memo(TMainForm& form) { return Find<QPlainTextEdit>(&form, "InfoMemo"); }
    static std::vector<std::string> Lines(TMainForm& form) {
        std::vector<std::string> lines;
        for (QTextBlock b = Memo(form)->document()->begin(); b.isValid(); b = b.next())
            lines.push_back(b.text().toStdString());
        return lines;
    }
    static std::string Label(TMainForm& form, const char* name) {
        return Find<QLabel>(&form, name)->text().toStdString();
    }
    // Runs the event loop until done() holds; false when it never does
    // (a bound for a hung test, not a measure of speed).
    template <class Done> static bool RunUntil(Done done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            QEventLoop wait;
            QTimer::singleShot(5, &wait, &QEventLoop::quit);
            wait.exec();
        }
        return true;
    }
    static bool WaitForLines(TMainForm& form, std::size_t count) {
        return RunUntil([&] { return Lines(form).size() >= count; });
    }
    static bool WaitForLastLine(TMainForm& form, const std::string& end) {
        return RunUntil([&] { return Lines(form).back().ends_with(end); });
    }

    // The text after prefix of the log's last line that has it.
    std::string LastLogTail(const std::string& prefix) const {
        const std::string log = LogText();
        const std::size_t at = log.rfind(prefix);
        if (at == std::string::npos)
            return "<no line " + prefix + ">";
        const std::size_t end = log.find_first_of("\r\n", at);
        return log.substr(at + prefix.size(), end == std::string::npos ? end : end - at - prefix.size());
    }

    // Tells the window of count successful reads, of the cards first,
    // first + 1, ..., each from a peer of its own, finished at time.
    static void PublishReads(TMainForm& form, int first, int count, platform::TDateTime time) {
        for (int i = first; i < first + count; ++i) {
            TRequestActivity activity;
            activity.Time = time;
            activity.Peer = "10.0.0." + std::to_string(i % 250) + ":" + std::to_string(i);
            activity.Operation = "ReadCard";
            activity.Result = TRequestResult::Succeeded;
            activity.CardNo = i;
            form.Activity().RequestFinished(activity);
        }
    }

    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(ActivityTest, AnsweredAndFailedRequestsBecomeLinesAndTheEncoderStateFollowsTheEncoder) {
    testsupport::Emulator encoder;
    Option->PortName = encoder.LinkPath();
    TStrevan strevan(Option);
    TOperationNotes notes;
    ASSERT_TRUE(strevan.OpenPort(notes));
    Doorlock = &strevan;
    BindService();
    SetNow(platform::EncodeDateTime(2016, 3, 23, 14, 5, 6));
    TMainForm form(Services());
    const uint16_t port = form.ListeningPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Label(form, "ListenLabel"), "监听 0.0.0.0:" + std::to_string(port));
    EXPECT_EQ(Label(form, "EncoderLabel"), "发卡器：" + encoder.LinkPath() + " 已打开");
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：0");
    EXPECT_EQ(Label(form, "LastRequestLabel"), "最近请求：无");

    // Answered: the card's number.
    const std::string issued = Exchange(port, IssueXml);
    ASSERT_TRUE(Contains(issued, "<ResultCode>200</ResultCode>")) << issued;
    ASSERT_TRUE(WaitForLines(form, 2));
    std::vector<std::string> lines = Lines(form);
    EXPECT_EQ(lines[0], "门锁接口监听服务器已经启动...");
    EXPECT_TRUE(lines[1].starts_with("2016-03-23 14:05:06  127.0.0.1:")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("  发卡  房间 000101  成功  卡号 201603231400000101")) << lines[1];

    // The encoder goes away: the answer fails with the library's reason.
    encoder.Stop();
    const std::string failed = Exchange(port, ReadXml);
    ASSERT_TRUE(Contains(failed, "<ResultCode>500</ResultCode>")) << failed;
    ASSERT_TRUE(WaitForLines(form, 3));
    const std::string reason = LastLogTail("读卡失败：");
    EXPECT_FALSE(reason.empty());
    lines = Lines(form);
    EXPECT_TRUE(lines[2].ends_with("  读卡  失败  " + reason)) << lines[2];
    EXPECT_EQ(Label(form, "EncoderLabel"), "发卡器：" + reason);

    // A request nobody can answer: the error instead of a result.
    EXPECT_EQ(Exchange(port, "<DoorRequest type=\"IssueCard\"><RequestID/></DoorRequest>"), "");
    ASSERT_TRUE(WaitForLines(form, 4));
    lines = Lines(form);
    EXPECT_TRUE(lines[3].ends_with("  发卡  未应答  IssueCard request has 1 elements, 11 required"))
        << lines[3];

    // Back again: the next card call finds it (a read gives the plain room numbers).
    encoder.Restart();
    EXPECT_TRUE(Contains(Exchange(port, ReadXml), "<ResultCode>200</ResultCode>"));
    ASSERT_TRUE(WaitForLines(form, 5));
    EXPECT_TRUE(Lines(form)[4].ends_with("  读卡  成功  卡号 201603231400011")) << Lines(form)[4];
    EXPECT_EQ(Label(form, "EncoderLabel"), "发卡器：" + encoder.LinkPath() + " 已打开");
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：4");
    EXPECT_EQ(Label(form, "LastRequestLabel"), "最近请求：14:05:06");

    // The log has none of it.
    EXPECT_FALSE(Contains(LogText(), "成功  卡号")) << LogText();
    Doorlock = nullptr;
    strevan.ClosePort(notes);
}

TEST_F(ActivityTest, FiasKeyRecordsBecomeLinesAndLinkRecordsDoNot) {
    const uint16_t fiasPort = testsupport::FreePort();
    PutFile(IniPath(), GetFile(IniPath()) + "[Fias]\nPortNo=" + std::to_string(fiasPort) + "\n");
    LoadSettings();
    BindService(); // no driver: every card call fails
    SetNow(platform::EncodeDateTime(2016, 3, 23, 14, 5, 6));
    TMainForm form(Services(), {{"1", *service}});
    ASSERT_TRUE(WaitForLines(form, 1));

    testsupport::PmsClient link;
    ASSERT_TRUE(link.Connect(fiasPort));
    for (int record = 0; record < 6; ++record)
        ASSERT_TRUE(link.ReadFrame('\x03', std::chrono::seconds(20)).ends_with('\x03'));
    ASSERT_TRUE(link.Send("\x02LS|\x03"));
    EXPECT_EQ(link.ReadFrame('\x03', std::chrono::seconds(20)), "\x02LA|DA160323|TI140506|\x03");
    ASSERT_TRUE(link.Send("\x02KD|KC1|WSFO1|\x03"));
    const std::string answer = link.ReadFrame('\x03', std::chrono::seconds(20));
    ASSERT_TRUE(answer.starts_with("\x02KA|ASRY|CTNo key deleted")) << answer;
    ASSERT_TRUE(WaitForLines(form, 2));

    const std::vector<std::string> lines = Lines(form);
    ASSERT_EQ(lines.size(), 2u) << "the LS before it made none";
    EXPECT_TRUE(lines[1].starts_with("2016-03-23 14:05:06  127.0.0.1:")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(
        "  KD  失败  " +
        answer.substr(answer.find("No key deleted"), answer.find("|KC1") - answer.find("No key deleted"))))
        << lines[1] << " for " << answer;
    EXPECT_TRUE(Contains(LogText(), "\tKD|KC1|WSFO1|")) << LogText();
}

TEST_F(ActivityTest, MemoKeepsTheLastThousandLinesAndFollowsUnlessScrolledUp) {
    SetNow(platform::EncodeDateTime(2016, 3, 23, 23, 0, 0));
    TMainForm form(Services());
    form.show();
    QScrollBar* bar = Memo(form)->verticalScrollBar();
    const platform::TDateTime today = platform::EncodeDateTime(2016, 3, 23, 22, 59, 58);
    // In steps the window shows whole.
    for (int first = 1; first < 1100; first += 100) {
        PublishReads(form, first, 100, today);
        ASSERT_TRUE(WaitForLastLine(form, "卡号 " + std::to_string(first + 99)));
    }
    std::vector<std::string> lines = Lines(form);
    ASSERT_EQ(lines.size(), 1000u);
    // The start line and the first hundred went.
    EXPECT_TRUE(lines.front().ends_with("卡号 101")) << lines.front();
    EXPECT_TRUE(lines.back().ends_with("卡号 1100")) << lines.back();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：1100");

    // Scrolled up, the view stays where the operator put it.
    bar->setValue(10);
    PublishReads(form, 1101, 5, today);
    ASSERT_TRUE(WaitForLastLine(form, "卡号 1105"));
    EXPECT_EQ(Lines(form).size(), 1000u);
    EXPECT_EQ(bar->value(), 10);

    // Back at the bottom, it follows again; a new day counts afresh.
    bar->setValue(bar->maximum());
    SetNow(platform::EncodeDateTime(2016, 3, 24, 0, 0, 1));
    PublishReads(form, 1106, 1, platform::EncodeDateTime(2016, 3, 24, 0, 0, 1));
    ASSERT_TRUE(WaitForLastLine(form, "卡号 1106"));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：1");
    EXPECT_EQ(Label(form, "LastRequestLabel"), "最近请求：00:00:01");
}

// More requests than the window shows at one look: it shows the newest
// after one line counting the others, and counts them all as requests.
TEST_F(ActivityTest, AFloodShowsTheNewestLinesAfterTheCountOfTheOthers) {
    const platform::TDateTime now = platform::EncodeDateTime(2016, 3, 23, 14, 5, 6);
    SetNow(now);
    TMainForm form(Services());
    const int shown = TMainForm::MaxActivityLines;

    // Published on the main thread, so all came before the window looks.
    PublishReads(form, 1, shown + 312, now);
    ASSERT_TRUE(WaitForLastLine(form, "卡号 " + std::to_string(shown + 312)));
    std::vector<std::string> lines = Lines(form);
    ASSERT_EQ(lines.size(), 2u + shown);
    EXPECT_EQ(lines[0], "门锁接口监听服务器已经启动...");
    EXPECT_EQ(lines[1], "… 另有 312 行未显示");
    EXPECT_TRUE(lines[2].ends_with("卡号 313")) << lines[2];
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：" + std::to_string(shown + 312));
    EXPECT_EQ(Label(form, "LastRequestLabel"), "最近请求：14:05:06");

    // Publishers on other threads while the main thread is away: none of
    // them waits for the window.
    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t)
        publishers.emplace_back([&form, t, now] { PublishReads(form, 10000 * (t + 1), 1000, now); });
    for (std::thread& publisher : publishers)
        publisher.join();
    ASSERT_TRUE(RunUntil([&] { return Lines(form).size() >= 2u * shown + 3; })) << Lines(form).size();
    lines = Lines(form);
    ASSERT_EQ(lines.size(), 2u * shown + 3);
    EXPECT_EQ(lines[shown + 2], "… 另有 " + std::to_string(4000 - shown) + " 行未显示");
    EXPECT_EQ(Label(form, "RequestsLabel"), "今日请求：" + std::to_string(shown + 4312));
}

TEST_F(ActivityTest, TextsFromThePeerMakeOneLineEach) {
    SetNow(platform::EncodeDateTime(2016, 3, 23, 12, 0, 0));
    TMainForm form(Services());
    TRequestActivity activity;
    activity.Time = platform::EncodeDateTime(2016, 3, 23, 12, 0, 0);
    activity.Peer = "10.1.1.1:4000";
    activity.Operation = "ReadCard\n2016-03-23 12:00:00  10.9.9.9:1  ReadCard";
    activity.Room = "01\r\n02\u2028" + std::string(100, '9');
    activity.Result = TRequestResult::NoAnswer;
    activity.ErrorText = "'x\ny' is not a valid integer value";
    form.Activity().RequestFinished(activity);
    ASSERT_TRUE(WaitForLines(form, 2));
    QCoreApplication::processEvents();
    const std::vector<std::string> lines = Lines(form);
    ASSERT_EQ(lines.size(), 2u);
    // Control characters become blanks; the type and the room are cut at 40.
    EXPECT_EQ(
        lines[1],
        "2016-03-23 12:00:00  10.1.1.1:4000  ReadCard 2016-03-23 12:00:00  10.9.9.9:1...  房间 01  02 " +
            std::string(33, '9') + "...  未应答  'x y' is not a valid integer value");
}

TEST_F(ActivityTest, StatusBarTellsWhereItListens) {
    struct Case {
        const char* address; // the ListenAddress line's value; nullptr: no line
        std::string shown;   // before the port
    };
    const std::vector<Case> cases = {
        {nullptr, "0.0.0.0:"},
        {"127.0.0.1", "127.0.0.1:"},
        {"::1", "[::1]:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "default");
        PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(testsupport::FreePort()) + "\n" +
                               (c.address ? std::string("ListenAddress=") + c.address + "\n" : ""));
        LoadSettings();
        TMessageRecorder boxes;
        TMainForm form(Services());
        if (form.ListeningPort() == 0 && c.address && std::string(c.address) == "::1")
            GTEST_SKIP() << "no IPv6 loopback here: " << Label(form, "ListenLabel");
        ASSERT_NE(form.ListeningPort(), 0) << Label(form, "ListenLabel");
        EXPECT_EQ(Label(form, "ListenLabel"), "监听 " + c.shown + std::to_string(form.ListeningPort()));
    }
}

TEST_F(ActivityTest, StatusBarTellsWhyNothingListens) {
    // A port taken by another listener.
    TMessageRecorder boxes;
    TMainForm first;
    const uint16_t port = first.ListeningPort();
    ASSERT_NE(port, 0);
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(port) + "\n");
    LoadSettings();
    TMainForm second;
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(Label(second, "ListenLabel"), "未监听：" + boxes.messages[0].Text);
    EXPECT_EQ(second.ListeningPort(), 0);

    // An address that is none.
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(testsupport::FreePort()) +
                           "\nListenAddress=front-desk\n");
    LoadSettings();
    boxes.messages.clear();
    TMainForm third;
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(Label(third, "ListenLabel"), "未监听：" + boxes.messages[0].Text);
}

// A link planted in the log's place: the status bar says so while it is
// there, the requests are still answered, and the link's target is never
// written.
TEST_F(ActivityTest, StatusBarTellsOfALinkInTheLogsPlace) {
    const std::string target = dir.File("profile");
    PutFile(target, "echo hello\n");
    std::filesystem::create_symlink(target, LogPath());
    TMainForm form(Services());
    const uint16_t port = form.ListeningPort();
    ASSERT_NE(port, 0);
    QLabel* label = Find<QLabel>(&form, "LogFileLabel");
    EXPECT_TRUE(label->isHidden()) << label->text().toStdString();

    // Served as ever (without an encoder, a failed read).
    const std::string answer = Exchange(port, ReadXml);
    EXPECT_TRUE(Contains(answer, "<ResultCode>500</ResultCode>")) << answer;
    ASSERT_TRUE(RunUntil([&] { return !label->isHidden(); }));
    EXPECT_EQ(Label(form, "LogFileLabel"), "日志未写入：" + LogPath() + " 是符号链接");
    EXPECT_EQ(GetFile(target), "echo hello\n");

    std::filesystem::remove(LogPath());
    EXPECT_TRUE(Contains(Exchange(port, ReadXml), "<ResultCode>500</ResultCode>"));
    ASSERT_TRUE(RunUntil([&] { return label->isHidden(); }));
    EXPECT_TRUE(Contains(LogText(), "收到消息")) << "written again once the link is gone";
}

} // namespace
