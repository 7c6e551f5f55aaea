#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "request/MessageHandlerUnit.h"

namespace {

using Lines = std::vector<std::string>;

const platform::TDateTime Came = platform::EncodeDateTime(2016, 3, 23, 22, 0, 0);
const platform::TDateTime Done = platform::EncodeDateTime(2016, 3, 23, 22, 0, 9);

// A kind of its own for the envelope: "Work" runs a device that takes until
// Done, notes two lines and answers as told; "Break" fails halfway.
class TTestHandler final : public TMessageHandler {
public:
    explicit TTestHandler(TEnvelopeTraits traits) : TMessageHandler(nullptr, traits) {}

    bool ok = true;
    std::string deviceError;

protected:
    bool RunOperation(const std::string& operation, const platform::TXmlNode&) override {
        if (operation != "Work" && operation != "Break") {
            return false;
        }
        platform::SetClock([] { return Done; });
        TOperationNotes notes;
        notes.Log("device line 1");
        notes.Log("device line 2");
        notes.DeviceError = deviceError;
        Log(notes);
        if (operation == "Break") {
            throw std::runtime_error("broken\r\nhalfway");
        }
        Settle(ok, {"done ", {"rung ok", "rung ok again"}}, {"failed ", {"rung failed"}}, code_, message_);
        return true;
    }
    std::string AnswerText() const override { return "<A>" + code_ + "," + message_ + "</A>"; }

private:
    std::string code_, message_;
};

constexpr TEnvelopeTraits Full{true, true, true};
constexpr TEnvelopeTraits Bare{false, false, false};

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClock([] { return Came; });
    }
    void TearDown() override { platform::SetClock({}); }

    // Each entry's lines, and separately their stamps.
    static std::vector<Lines> Entries(const THandlerResult& result) {
        std::vector<Lines> entries;
        for (const TLogEntry& entry : result.Log) {
            entries.push_back(entry.Lines);
        }
        return entries;
    }
    static std::vector<platform::TDateTime> Stamps(const THandlerResult& result) {
        std::vector<platform::TDateTime> stamps;
        for (const TLogEntry& entry : result.Log) {
            stamps.push_back(entry.Time);
        }
        return stamps;
    }
};

TEST_F(MessageHandlerTest, AnOperationGivesItsAnswerItsEntriesInOrderAndItsClosingLines) {
    TTestHandler handler(Full);
    const THandlerResult result = handler.HandleMessage("<R type=\" Work \"/>");
    EXPECT_EQ(result.Answer, std::optional<std::string>("<A>200,done </A>"));
    EXPECT_EQ(Entries(result),
              (std::vector<Lines>{
                  {"执行操作->"}, {"device line 1", "device line 2"}, {"rung ok"}, {"rung ok again"}}));
    // Each entry carries the moment it was made: the operation line before
    // the device's time passed.
    EXPECT_EQ(Stamps(result), (std::vector<platform::TDateTime>{Came, Done, Done, Done}));
    EXPECT_TRUE(result.LogsWriteError);
    EXPECT_EQ(result.ClosingLines, (Lines{"返回数据:<A>200,done </A>", "完成一次操作"}));
    EXPECT_FALSE(result.KeepConnectionOpen.has_value());
    EXPECT_EQ(result.Activity.Operation, "Work");
    EXPECT_EQ(result.Activity.Result, TRequestResult::Succeeded);
    EXPECT_EQ(result.Activity.ErrorText, "");
}

TEST_F(MessageHandlerTest, AFailureTellsTheWindowTheDevicesReasonOrElseTheAnswers) {
    const struct {
        const char* what;
        std::string deviceError;
        std::string errorText;
    } cases[] = {
        {"the device said why", "发卡器上没有卡", "发卡器上没有卡"},
        {"the device said nothing", "", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTestHandler handler(Full);
        handler.ok = false;
        handler.deviceError = c.deviceError;
        const THandlerResult result = handler.HandleMessage("<R type=\"Work\"/>");
        EXPECT_EQ(result.Answer, std::optional<std::string>("<A>500,failed </A>"));
        EXPECT_EQ(Entries(result).back(), Lines{"rung failed"});
        EXPECT_EQ(result.Activity.Result, TRequestResult::Failed);
        EXPECT_EQ(result.Activity.ErrorText, c.errorText);
    }
}

// The lines made before the error stay; the error's message, escaped, is
// the last; nothing is sent and nothing closes.
TEST_F(MessageHandlerTest, AnErrorEndsTheRequestWithoutAnswerAndIsItsLastEntry) {
    const struct {
        const char* what;
        std::string request;
        std::vector<Lines> entriesBeforeError;
        std::string operation;
    } cases[] = {
        {"no XML", "not xml", {}, ""},
        {"halfway through the operation",
         "<R type=\"Break\"/>",
         {{"执行操作->"}, {"device line 1", "device line 2"}},
         "Break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTestHandler handler(Full);
        const THandlerResult result = handler.HandleMessage(c.request);
        EXPECT_FALSE(result.Answer.has_value());
        std::vector<Lines> entries = Entries(result);
        ASSERT_EQ(entries.size(), c.entriesBeforeError.size() + 1);
        EXPECT_EQ(entries.back().size(), 1u);
        entries.pop_back();
        EXPECT_EQ(entries, c.entriesBeforeError);
        EXPECT_FALSE(result.LogsWriteError);
        EXPECT_TRUE(result.ClosingLines.empty());
        EXPECT_EQ(result.Activity.Operation, c.operation);
        EXPECT_EQ(result.Activity.Result, TRequestResult::NoAnswer);
        EXPECT_FALSE(result.Activity.ErrorText.empty());
        EXPECT_EQ(result.Log.back().Lines[0], platform::EscapeControls(result.Activity.ErrorText));
    }
}

TEST_F(MessageHandlerTest, AnUnknownOperationIsNotAnsweredButClosesWithTheEmptyAnswer) {
    TTestHandler handler(Full);
    const THandlerResult result = handler.HandleMessage("<R type=\"work\"/>");
    EXPECT_FALSE(result.Answer.has_value());
    EXPECT_EQ(Entries(result), std::vector<Lines>{{"执行操作->"}});
    EXPECT_EQ(result.ClosingLines, (Lines{"返回数据:<A>,</A>", "完成一次操作"}));
    EXPECT_EQ(result.Activity.Operation, "work");
    EXPECT_EQ(result.Activity.Result, TRequestResult::NoAnswer);
}

TEST_F(MessageHandlerTest, AKindWithoutTheEnvelopesLinesGivesOnlyItsOperations) {
    TTestHandler handler(Bare);
    const THandlerResult result = handler.HandleMessage("<R type=\"Work\"/>");
    EXPECT_EQ(result.Answer, std::optional<std::string>("<A>200,done </A>"));
    EXPECT_EQ(Entries(result),
              (std::vector<Lines>{{"device line 1", "device line 2"}, {"rung ok"}, {"rung ok again"}}));
    EXPECT_FALSE(result.LogsWriteError);
    EXPECT_TRUE(result.ClosingLines.empty());
}

TEST_F(MessageHandlerTest, TheRequestsLineQuotesTheRequestOnALineOfItsOwn) {
    EXPECT_EQ(TMessageHandler::RequestLogLine("<R>\r\n2016-03-23 FORGED</R>"),
              "收到消息: \r\n<R>\\r\\n2016-03-23 FORGED</R>");
}

} // namespace
