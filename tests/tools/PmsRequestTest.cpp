#include "support/Process.h"

#include "platform/net/TcpServer.h"
#include "platform/xml/XmlDocument.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

using testsupport::RunTool;
using testsupport::ToolResult;

namespace {

const std::string Answer =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功"
    "</ResultMessage><CardNo>201603232200000101</CardNo></DoorResponse>";

enum class Reply { Answer, Close, Partial, Silent };

// A PMS-facing server in the test process that records what each
// connection sends: every request read, and how the stream ended.
class TinyServer {
public:
    explicit TinyServer(Reply reply)
        : server_([this, reply](const platform::TRequest& request) { return Serve(request, reply); }) {
        server_.Activate(0);
    }
    std::string Port() const { return std::to_string(server_.Port()); }

    // The next thing the server saw; "<none>" if nothing came in time.
    std::string Next() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !seen_.empty(); })) {
            return "<none>";
        }
        std::string item = std::move(seen_.front());
        seen_.pop_front();
        return item;
    }

private:
    platform::TReply Serve(const platform::TRequest& request, Reply reply) {
        if (!request.error.empty()) {
            Record("end: " + request.error);
            return {};
        }
        Record(request.bytes);
        switch (reply) {
        case Reply::Answer:
            return {Answer + '\0' + "bytes after the answer", true, {}};
        case Reply::Partial:
            return {"<DoorResponse><Result", false, {}};
        case Reply::Silent:
            return {std::nullopt, true, {}};
        case Reply::Close:
            break;
        }
        return {};
    }
    void Record(std::string text) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(text));
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> seen_;
    platform::TTcpServer server_;
};

std::vector<std::string> With(std::vector<std::string> args, const TinyServer& server) {
    args.insert(args.end(), {"--port", server.Port()});
    return args;
}

} // namespace

TEST(PmsRequest, SendsTheRequestWithOneNulAndPrintsTheAnswer) {
    testsupport::TempDir dir;
    const std::string text = "<R type=\"ReadCard\">\r\n  <N>张三 &amp; 李四</N>\r\n</R>\r\n";
    const std::string file = dir.File("request.xml");
    std::ofstream(file, std::ios::binary) << text;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string expectedRequest;
    } cases[] = {
        {"file", {file}, "", text},
        {"standard input", {}, text, text},
        {"dash for standard input", {"-"}, text, text},
        {"read", {"read"}, "", "<DoorRequest type=\"ReadCard\"><RequestID/></DoorRequest>"},
        {"erase", {"erase"}, "", "<DoorRequest type=\"EraseCard\"><RequestID/></DoorRequest>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyServer server(Reply::Answer);
        const ToolResult run = RunTool("pms-request", With(c.args, server), c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, Answer + "\n");
        EXPECT_EQ(server.Next(), c.expectedRequest);
        // Nothing follows the one NUL byte: the next read meets the close.
        EXPECT_EQ(server.Next(), "end: Connection Closed Gracefully.");
    }
}

TEST(PmsRequest, IssueBuildsTheChildrenByPositionWithValuesEscaped) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> children; // positions 1 to 10, then 11 when present
    } cases[] = {
        {"plain new card",
         {},
         {"", "00", "01", "01", "", "2016-03-23", "14:00:00", "2016-03-25", "12:00:00", "0"}},
        {"copy kept open with awkward text",
         {"--copy", "--keep-open", "1", "--guest", "O'Brien & <Sons> \"Ltd\" 张三", "--register", "R-1&2"},
         {"R-1&2", "00", "01", "01", "O'Brien & <Sons> \"Ltd\" 张三", "2016-03-23", "14:00:00", "2016-03-25",
          "12:00:00", "1", "1"}},
        {"keep-open cleared",
         {"--keep-open", "0"},
         {"", "00", "01", "01", "", "2016-03-23", "14:00:00", "2016-03-25", "12:00:00", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyServer server(Reply::Answer);
        std::vector<std::string> args = {"issue",
                                         "--building",
                                         "00",
                                         "--floor",
                                         "01",
                                         "--room",
                                         "01",
                                         "--checkin",
                                         "2016-03-23 14:00:00",
                                         "--checkout",
                                         "2016-03-25 12:00:00"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolResult run = RunTool("pms-request", With(args, server));
        ASSERT_EQ(run.exitCode, 0) << run.err;

        platform::TXmlDocument doc;
        doc.LoadFromString(server.Next());
        const platform::TXmlNode root = doc.Root();
        EXPECT_EQ(root.AttributeByName("type"), "IssueCard");
        ASSERT_EQ(root.ElementCount(), c.children.size() + 1);
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            EXPECT_EQ(root.Element(i + 1).Value(), c.children[i]) << "position " << i + 1;
        }
    }
}

TEST(PmsRequest, ConnectionsThatEndWithoutAnAnswerFail) {
    struct Case {
        const char* name;
        Reply reply;
        int exitCode;
        const char* message;
    } cases[] = {
        {"closed at once", Reply::Close, 3, "The connection ended without an answer."},
        {"closed in the middle", Reply::Partial, 3, "in the middle of an answer (21 bytes"},
        {"never answers", Reply::Silent, 4, "within 0.3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyServer server(c.reply);
        const ToolResult run = RunTool("pms-request", With({"read", "--timeout", "0.3"}, server));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }

    // Nobody listening: a port that was just free.
    std::string port;
    {
        TinyServer gone(Reply::Close);
        port = gone.Port();
    }
    const ToolResult refused = RunTool("pms-request", {"read", "--port", port});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("Cannot connect to 127.0.0.1:" + port), std::string::npos) << refused.err;
}

// A FIAS link's far side: opens with link records (LA last), records each
// record it reads, answers a KR and ends the link on LE.
class TinyFiasServer {
public:
    TinyFiasServer() : server_([this](const platform::TRequest& request) { return Serve(request); }) {
        platform::TListenOptions options;
        options.delimiter = '\x03';
        options.opening = [] { return std::string("\x02LS|DA160323|\x03\x02LD|IFDL|\x03\x02LA|\x03"); };
        server_.Activate(0, options);
    }
    std::string Port() const { return std::to_string(server_.Port()); }
    std::string Next() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !seen_.empty(); })) {
            return "<none>";
        }
        std::string item = std::move(seen_.front());
        seen_.pop_front();
        return item;
    }

private:
    platform::TReply Serve(const platform::TRequest& request) {
        std::lock_guard lock(mutex_);
        seen_.push_back(request.error.empty() ? request.bytes : "end: " + request.error);
        cv_.notify_all();
        if (request.bytes.rfind("\x02KR", 0) == 0) {
            return {"\x02KA|ASOK|CTOK|$2201603232200000101|\x03", true, {}};
        }
        return {std::nullopt, request.error.empty() && request.bytes != "\x02LE|", {}};
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> seen_;
    platform::TTcpServer server_;
};

TEST(PmsRequest, FiasSendsOneRecordOnceTheLinkOpenedAndPrintsTheRecordAnswering) {
    testsupport::TempDir dir;
    const std::string record = "KR|K#1|KC1|KTN|RN206|WS1|DA160323|TI220000|GA160323|GD160325|";
    const std::string file = dir.File("record.txt");
    std::ofstream(file, std::ios::binary) << record << "\r\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"file with a line break", {file}, ""},
        {"standard input with its framing", {}, "\x02" + record + "\x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFiasServer server;
        std::vector<std::string> args = {"--fias", "--port", server.Port()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult run = RunTool("pms-request", args, c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "KA|ASOK|CTOK|$2201603232200000101|\n");
        EXPECT_EQ(server.Next(), "\x02" + record);
        EXPECT_EQ(server.Next(), "end: Connection Closed Gracefully.");
    }

    TinyFiasServer server;
    const ToolResult ended = RunTool("pms-request", {"--fias", "--port", server.Port()}, "LE|");
    EXPECT_EQ(ended.exitCode, 3);
    EXPECT_EQ(ended.out, "");
    EXPECT_NE(ended.err.find("The link ended without an answer."), std::string::npos) << ended.err;
}

TEST(PmsRequest, UsageErrorsAreExplained) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* message;
    } cases[] = {
        {{"issue", "--building", "00", "--floor", "01", "--room", "01", "--checkout", "2016-03-25 12:00:00"},
         "",
         "issue needs --checkin"},
        {{"issue", "--building", "00", "--floor", "01", "--room", "01", "--checkin", "2016-03-23",
          "--checkout", "2016-03-25 12:00:00"},
         "",
         "--checkin needs a date and a time"},
        {{"read", "--port", "99999"}, "", "--port needs a number"},
        {{"read", "--copy"}, "", "belong to the issue command"},
        {{"--bogus"}, "", "Unknown option --bogus"},
        {{"/nonexistent/request.xml"}, "", "Cannot read /nonexistent/request.xml"},
        {{}, std::string("<R/>\0<S/>", 9), "NUL byte"},
        {{"--fias"}, "LS|", "--fias needs --port"},
        {{"--fias", "--port", "5010", "read"}, "", "not a command"},
        {{"--fias", "--port", "5010"}, "KR|RN1\x03KD|", "STX or ETX byte"},
    };
    for (const auto& c : cases) {
        const ToolResult run = RunTool("pms-request", c.args, c.input);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}
