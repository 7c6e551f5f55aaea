#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinds/BaseHandUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "support/KindsTestSupport.h"

namespace {

using kindstest::Logged;
using kindstest::LogOf;

const std::string EmptyAnswerText = "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
                                    "<ResultMessage></ResultMessage><HandNo></HandNo></DoorResponse>";

std::string AnswerText(const std::string& code, const std::string& message, const std::string& handNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" +
           message + "</ResultMessage><HandNo>" + handNo + "</HandNo></DoorResponse>";
}

// A hand-tag device for the tests: answers each operation with the set
// result and number, remembers what was called and whether every call ran
// on its service's strand.
class TestHand : public TBaseHand {
public:
    bool IssueHand(std::string& HandNo) override { return Answer("IssueHand", HandNo); }
    bool ReadHand(std::string& HandNo) override { return Answer("ReadHand", HandNo); }
    bool EraseHand(std::string& HandNo) override { return Answer("EraseHand", HandNo); }

    bool Result = true;
    std::string Number = "H0042";
    bool Throws = false;
    std::vector<std::string> Calls;
    const TGuardedHand* Service = nullptr;
    bool OnStrand = true;
    bool OutArgumentEmpty = true;

private:
    bool Answer(const std::string& call, std::string& handNo) {
        Calls.push_back(call);
        OnStrand = OnStrand && Service != nullptr && Service->RunningHere();
        OutArgumentEmpty = OutArgumentEmpty && handNo.empty();
        if (Throws) {
            throw std::runtime_error("hand reader unplugged");
        }
        handNo = Number;
        return Result;
    }
};

class HandHandlerTest : public kindstest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        Fresh();
    }
    void TearDown() override {
        HandDevice = nullptr;
        LogFixture::TearDown();
    }

    static std::string Request(const std::string& type) {
        return "<DoorRequest type=\"" + type + "\"><RoomNo>0101</RoomNo></DoorRequest>";
    }

    // A new device, its service and an empty log, for each case of a table.
    void Fresh() {
        ResetLog();
        device = std::make_unique<TestHand>();
        service = std::make_unique<TGuardedHand>(devices.get_executor(), device.get());
        device->Service = service.get();
    }

    std::string Exchange(const std::string& request) {
        return kindstest::Exchange<THandMessageHandler>(request, service.get(), Context());
    }

    asio::thread_pool devices{2};
    std::unique_ptr<TestHand> device;
    std::unique_ptr<TGuardedHand> service;
};

struct HandRow {
    const char* Type;
    bool Result;
    const char* Number;
    const char* Code;
    const char* Message;
    const char* AnswerNumber;
    const char* LogLine;
};

TEST_F(HandHandlerTest, EachOperationAnswersAndLogsItsRow) {
    const HandRow rows[] = {
        {"IssueHand", true, "H0042", "200", "写手牌卡成功", "H0042", "写手牌卡成功"},
        // A failed issue still reports what the device left in the number.
        {"IssueHand", false, "H0042", "500", "发手牌卡失败", "H0042", "发手牌失败"},
        {"IssueHand", false, "", "500", "发手牌卡失败", "", "发手牌失败"},
        {"ReadHand", true, "H0042", "200", "读手牌卡成功", "H0042", "读手牌成功，卡号为：H0042"},
        {"ReadHand", false, "H0042", "500", "读手牌卡失败", "", "读手牌失败"},
        {"EraseHand", true, "H0042", "200", "注销手牌成功 ", "H0042", "注销手牌成功"},
        {"EraseHand", false, "H0042", "500", "注销手牌失败 ", "", "注销手牌失败"},
        // Peers read the number as it stands.
        {"ReadHand", true, "A<1&2>", "200", "读手牌卡成功", "A<1&2>", "读手牌成功，卡号为：A<1&2>"},
    };
    for (const HandRow& row : rows) {
        SCOPED_TRACE(std::string(row.Type) + " " + (row.Result ? "true" : "false") + " " + row.Number);
        Fresh();
        device->Result = row.Result;
        device->Number = row.Number;
        const std::string request = Request(row.Type);

        const std::string answer = AnswerText(row.Code, row.Message, row.AnswerNumber);
        EXPECT_EQ(Exchange(request), answer + std::string(1, '\0'));
        EXPECT_EQ(device->Calls, std::vector<std::string>{row.Type});
        EXPECT_TRUE(device->OnStrand);
        EXPECT_TRUE(device->OutArgumentEmpty);
        EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "执行操作->", row.LogLine,
                                    "返回数据:" + answer, "完成一次操作"}));
    }
}

TEST_F(HandHandlerTest, NoDeviceAnswersEachOperationAsFailed) {
    const struct {
        const char* Type;
        const char* Message;
        const char* LogLine;
    } rows[] = {
        {"IssueHand", "发手牌卡失败", "发手牌失败"},
        {"ReadHand", "读手牌卡失败", "读手牌失败"},
        {"EraseHand", "注销手牌失败 ", "注销手牌失败"},
    };
    // A service without a device, and no service at all. The device start-up
    // attached for the windows is no way around it.
    TGuardedHand noDevice(devices.get_executor(), nullptr);
    for (TGuardedHand* const hand : {&noDevice, static_cast<TGuardedHand*>(nullptr)}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.Type) + (hand ? " no device" : " no service"));
            Fresh();
            HandDevice = device.get();
            const std::string request = Request(row.Type);
            const std::string answer = AnswerText("500", row.Message, "");
            EXPECT_EQ(kindstest::Exchange<THandMessageHandler>(request, hand, Context()),
                      answer + std::string(1, '\0'));
            EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "执行操作->", row.LogLine,
                                        "返回数据:" + answer, "完成一次操作"}));
            EXPECT_TRUE(device->Calls.empty());
        }
    }
}

TEST_F(HandHandlerTest, OperationNameIsTrimmedButMatchedWithCase) {
    const struct {
        std::string Request;
        bool Answered;
    } cases[] = {
        {"<DoorRequest type=\"  ReadHand \t\"/>", true},
        {"<DoorRequest TYPE=\"ReadHand\"/>", true}, // the attribute's name ignores case
        {"<r type=\"ReadHand\"></r>", true},        // any root name
        {"<DoorRequest type=\"readhand\"/>", false},
        {"<DoorRequest type=\"ReadCard\"/>", false},
        {"<DoorRequest kind=\"ReadHand\"/>", false}, // no type at all
        {"<DoorRequest type=\"\"/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Request);
        Fresh();
        const std::string received = Exchange(c.Request);
        if (c.Answered) {
            EXPECT_EQ(received, AnswerText("200", "读手牌卡成功", "H0042") + std::string(1, '\0'));
            EXPECT_EQ(device->Calls, std::vector<std::string>{"ReadHand"});
        } else {
            EXPECT_EQ(received, "");
            EXPECT_TRUE(device->Calls.empty());
            EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(c.Request), "执行操作->",
                                        "返回数据:" + EmptyAnswerText, "完成一次操作"}));
        }
    }
}

TEST_F(HandHandlerTest, ErrorsEndTheRequestWithoutAnswer) {
    const struct {
        const char* Name;
        std::string Request;
        bool DeviceThrows;
        bool ReachesOperation;
    } cases[] = {
        {"not xml", "ReadHand please", false, false},
        {"empty text", "", false, false},
        {"device throws", Request("IssueHand"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        device->Throws = c.DeviceThrows;
        EXPECT_EQ(Exchange(c.Request), "");
        const std::string log = LogText();
        const std::string first = LogOf({"收到消息: \r\n\t" + Logged(c.Request)});
        ASSERT_EQ(log.substr(0, first.size()), first);
        const std::string rest = log.substr(first.size());
        if (c.ReachesOperation) {
            EXPECT_EQ(rest, LogOf({"执行操作->", "hand reader unplugged"}));
        } else {
            // Only the reader's own error follows, on one line.
            ASSERT_EQ(rest.rfind(kindstest::Stamp, 0), 0u) << rest;
            EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
            EXPECT_EQ(rest.find("执行操作->"), std::string::npos);
        }
    }
}

TEST_F(HandHandlerTest, WriteErrorIsLoggedAndRequestEndsNormally) {
    kindstest::BrokenConnection connection;
    THandMessageHandler handler(nullptr, service.get());
    const std::string request = Request("EraseHand");
    EXPECT_NO_THROW(AnswerRequest(connection, handler, request, Context()));
    EXPECT_EQ(connection.Writes, 1);
    const std::string answer = AnswerText("200", "注销手牌成功 ", "H0042");
    EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "执行操作->", "注销手牌成功",
                                "Socket Error # 32 Broken pipe.", "返回数据:" + answer, "完成一次操作"}));
}

} // namespace
