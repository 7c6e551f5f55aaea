#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinds/BaseMemberUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "server/ConnectionHandlerUnit.h"
#include "support/KindsTestSupport.h"

namespace {

using kindstest::Logged;
using kindstest::LogOf;

struct MemberAnswer {
    std::string Code = "";
    std::string Message = "";
    std::string CardNo = "";
    std::string ExpireDate = "";
    std::string GuestName = "";
    std::string Score = "";
    std::string Password = "";
};

std::string AnswerText(const MemberAnswer& a) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + a.Code + "</ResultCode><ResultMessage>" +
           a.Message + "</ResultMessage><CardNo>" + a.CardNo + "</CardNo><ExpireDate>" + a.ExpireDate +
           "</ExpireDate><GuestName>" + a.GuestName + "</GuestName><Score>" + a.Score + "</Score><Password>" +
           a.Password + "</Password></DoorResponse>";
}

std::string Wire(const MemberAnswer& a) {
    return AnswerText(a) + std::string(1, '\0');
}

// One call as the device saw it.
struct Call {
    std::string Name;
    std::vector<std::string> Texts;
    bool ReadFlag = false;
    int Channel = 0;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << call.Name << "(";
    for (const std::string& text : call.Texts) {
        out << '"' << text << "\",";
    }
    return out << " flag " << call.ReadFlag << ", channel " << call.Channel << ")";
}

// A member-card device for the tests: gives the set result, fills every out
// value (also when failing), records each call and whether every call ran
// on its service's strand.
class TestMember : public TBaseMember {
public:
    bool WriteMemberCard(std::string CardNo, std::string CardData1, std::string CardData2,
                         std::string CardData3, int Channel) override {
        Record({"WriteMemberCard", {CardNo, CardData1, CardData2, CardData3}, false, Channel});
        return Result;
    }
    bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int Channel) override {
        OutArgumentsEmpty =
            CardNo.empty() && Password.empty() && ExpireDate.empty() && GuestName.empty() && Score.empty();
        Record({"ReadMemberCard", {}, ReadFlag, Channel});
        CardNo = "M1001";
        Password = "8642";
        ExpireDate = "2030-12-31";
        GuestName = ReadName;
        Score = "350";
        return Result;
    }
    bool PrintMemberCard(std::string CardNo, std::string PrintText) override {
        Record({"PrintMemberCard", {CardNo, PrintText}, false, 0});
        return Result;
    }

    bool Result = true;
    bool Throws = false;
    std::string ReadName = "张三";
    std::vector<Call> Calls;
    const TGuardedMember* Service = nullptr;
    bool OnStrand = true;
    bool OutArgumentsEmpty = true;

private:
    void Record(Call call) {
        Calls.push_back(std::move(call));
        OnStrand = OnStrand && Service != nullptr && Service->RunningHere();
        if (Throws) {
            throw std::runtime_error("card printer jammed");
        }
    }
};

class MemberHandlerTest : public kindstest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        Fresh();
    }
    void TearDown() override {
        MemberDevice = nullptr;
        LogFixture::TearDown();
    }

    // A new device, its service and an empty log, for each case of a table.
    void Fresh() {
        ResetLog();
        device = std::make_unique<TestMember>();
        service = std::make_unique<TGuardedMember>(devices.get_executor(), device.get());
        device->Service = service.get();
    }

    std::string Exchange(const std::string& request) {
        return kindstest::Exchange<TMemberMessageHandler>(request, service.get(), Context());
    }

    // A request whose children hold the given texts, in order.
    static std::string Request(const std::string& type, const std::vector<std::string>& children) {
        std::string text = "<MemberRequest type=\"" + type + "\">\n";
        int n = 0;
        for (const std::string& child : children) {
            const std::string name = "F" + std::to_string(n++);
            text += "  <" + name + ">" + child + "</" + name + ">\n";
        }
        return text + "</MemberRequest>";
    }

    asio::thread_pool devices{2};
    std::unique_ptr<TestMember> device;
    std::unique_ptr<TGuardedMember> service;
};

const std::vector<std::string> WriteChildren = {"x", "M2002", "d1", "d2", "d3"};
const std::vector<std::string> PrintChildren = {"x", "M2002", "balance 300"};

TEST_F(MemberHandlerTest, EachOperationAnswersAndLogsItsRow) {
    const struct {
        std::string Type;
        std::vector<std::string> Children;
        bool Result;
        Call Expected;
        MemberAnswer Answer;
        std::string LogLine;
    } rows[] = {
        {"WriteMemberCard",
         WriteChildren,
         true,
         {"WriteMemberCard", {"M2002", "d1", "d2", "d3"}, false, -1},
         {"200", "写卡成功", "M2002"},
         "写卡成功,卡号为:M2002"},
        // A failed write still answers with the request's card number.
        {"WriteMemberCard",
         WriteChildren,
         false,
         {"WriteMemberCard", {"M2002", "d1", "d2", "d3"}, false, -1},
         {"500", "写卡失败", "M2002"},
         "写卡失败,卡号为:M2002"},
        {"ReadMemberCard",
         {"x", "1"},
         true,
         {"ReadMemberCard", {}, true, -1},
         {"200", "读卡成功", "M1001", "2030-12-31", "张三", "350", "8642"},
         "读卡成功，卡号为：M1001"},
        // What a failing device leaves in the out values is not passed on.
        {"ReadMemberCard",
         {"x", "1"},
         false,
         {"ReadMemberCard", {}, true, -1},
         {"500", "读卡失败"},
         "读卡失败"},
        // A print answer carries no card number, even on success.
        {"PrintMemberCard",
         PrintChildren,
         true,
         {"PrintMemberCard", {"M2002", "balance 300"}, false, 0},
         {"200", "打印卡成功"},
         "打印卡成功"},
        {"PrintMemberCard",
         PrintChildren,
         false,
         {"PrintMemberCard", {"M2002", "balance 300"}, false, 0},
         {"500", "打印卡失败"},
         "打印卡失败"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Type + (row.Result ? " true" : " false"));
        Fresh();
        device->Result = row.Result;
        const std::string request = Request(row.Type, row.Children);
        EXPECT_EQ(Exchange(request), Wire(row.Answer));
        EXPECT_EQ(device->Calls, std::vector<Call>{row.Expected});
        EXPECT_TRUE(device->OnStrand);
        EXPECT_TRUE(device->OutArgumentsEmpty);
        EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), row.LogLine}));
    }
}

TEST_F(MemberHandlerTest, NoDeviceAnswersEachOperationAsFailed) {
    const struct {
        std::string Type;
        std::vector<std::string> Children;
        MemberAnswer Answer;
        std::string LogLine;
    } rows[] = {
        {"WriteMemberCard", WriteChildren, {"500", "写卡失败", "M2002"}, "写卡失败,卡号为:M2002"},
        {"ReadMemberCard", {"x", "0"}, {"500", "读卡失败"}, "读卡失败"},
        {"PrintMemberCard", PrintChildren, {"500", "打印卡失败"}, "打印卡失败"},
    };
    // A service without a device, and no service at all. The device start-up
    // attached for the windows is no way around it.
    TGuardedMember noDevice(devices.get_executor(), nullptr);
    for (TGuardedMember* const member : {&noDevice, static_cast<TGuardedMember*>(nullptr)}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.Type + (member ? " no device" : " no service"));
            Fresh();
            MemberDevice = device.get();
            const std::string request = Request(row.Type, row.Children);
            EXPECT_EQ(kindstest::Exchange<TMemberMessageHandler>(request, member, Context()),
                      Wire(row.Answer));
            EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), row.LogLine}));
            EXPECT_TRUE(device->Calls.empty());
        }
    }
}

TEST_F(MemberHandlerTest, ChannelAndReadFlagComeFromTheirPositions) {
    const struct {
        std::string Type;
        std::vector<std::string> Children;
        bool ReadFlag;
        int Channel;
    } cases[] = {
        {"WriteMemberCard", {"x", "M2002", "d1", "d2", "d3"}, false, -1},
        {"WriteMemberCard", {"x", "M2002", "d1", "d2", "d3", "11"}, false, 11},
        {"WriteMemberCard", {"x", "M2002", "d1", "d2", "d3", "abc"}, false, -1},
        {"WriteMemberCard", {"x", "M2002", "d1", "d2", "d3", ""}, false, -1},
        {"WriteMemberCard", {"x", "M2002", "d1", "d2", "d3", "11", "ignored"}, false, 11},
        {"ReadMemberCard", {"x", "1"}, true, -1},
        {"ReadMemberCard", {"x", "0"}, false, -1},
        {"ReadMemberCard", {"x", "2"}, false, -1},
        {"ReadMemberCard", {"x", " 1 "}, true, -1},
        {"ReadMemberCard", {"x", "1", "11"}, true, 11},
        {"ReadMemberCard", {"x", "0", "zz"}, false, -1},
    };
    for (const auto& c : cases) {
        const std::string request = Request(c.Type, c.Children);
        SCOPED_TRACE(request);
        Fresh();
        EXPECT_NE(Exchange(request), "");
        ASSERT_EQ(device->Calls.size(), 1u);
        EXPECT_EQ(device->Calls[0].ReadFlag, c.ReadFlag);
        EXPECT_EQ(device->Calls[0].Channel, c.Channel);
    }
}

TEST_F(MemberHandlerTest, ChildrenAreTakenByPositionWithEntitiesDecoded) {
    const std::string request = "<Any type=\"WriteMemberCard\"><a/><b>M&amp;1</b><c>  </c>"
                                "<d>&#x5F20;</d><e>&lt;e&gt;</e></Any>";
    EXPECT_EQ(Exchange(request), Wire({"200", "写卡成功", "M&1"}));
    EXPECT_EQ(device->Calls, (std::vector<Call>{{"WriteMemberCard", {"M&1", "", "张", "<e>"}, false, -1}}));
}

TEST_F(MemberHandlerTest, ValuesGoOutUnescapedAndAsUtf8) {
    device->ReadName = "O'Neil & <Co> 李";
    const std::string received = Exchange(Request("ReadMemberCard", {"x", "1"}));
    EXPECT_EQ(received,
              Wire({"200", "读卡成功", "M1001", "2030-12-31", "O'Neil & <Co> \xE6\x9D\x8E", "350", "8642"}));
}

TEST_F(MemberHandlerTest, UnmatchedOperationIsNotAnsweredAndLogsOnlyTheRequest) {
    const std::string requests[] = {
        Request("writemembercard", WriteChildren),
        Request("IssueCard", WriteChildren),
        "<MemberRequest><a/><b>M2002</b></MemberRequest>",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        Fresh();
        EXPECT_EQ(Exchange(request), "");
        EXPECT_TRUE(device->Calls.empty());
        EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request)}));
    }
}

TEST_F(MemberHandlerTest, BadRequestsEndWithoutAnswerOrDeviceCall) {
    const struct {
        const char* Name;
        std::string Request;
    } cases[] = {
        {"write without position 4", Request("WriteMemberCard", {"x", "M2002", "d1", "d2"})},
        {"print without position 2", Request("PrintMemberCard", {"x", "M2002"})},
        {"read without position 1", Request("ReadMemberCard", {"x"})},
        {"read flag not a number", Request("ReadMemberCard", {"x", "x"})},
        {"read flag empty", Request("ReadMemberCard", {"x", ""})},
        {"not xml", "WriteMemberCard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        EXPECT_EQ(Exchange(c.Request), "");
        EXPECT_TRUE(device->Calls.empty());
        // The request, then the error's message on one line of its own.
        const std::string log = LogText();
        const std::string first = LogOf({"收到消息: \r\n\t" + Logged(c.Request)});
        ASSERT_EQ(log.substr(0, first.size()), first);
        const std::string rest = log.substr(first.size());
        ASSERT_EQ(rest.rfind(kindstest::Stamp, 0), 0u) << rest;
        EXPECT_GT(rest.size(), kindstest::Stamp.size() + 2) << rest;
        EXPECT_EQ(rest.find("\r\n"), rest.size() - 2) << rest;
    }
}

TEST_F(MemberHandlerTest, DeviceErrorEndsTheRequestWithoutAnswer) {
    device->Throws = true;
    const std::string request = Request("PrintMemberCard", PrintChildren);
    EXPECT_EQ(Exchange(request), "");
    EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "card printer jammed"}));
}

TEST_F(MemberHandlerTest, WriteErrorIsDroppedSilently) {
    kindstest::BrokenConnection connection;
    TMemberMessageHandler handler(nullptr, service.get());
    const std::string request = Request("WriteMemberCard", WriteChildren);
    EXPECT_NO_THROW(AnswerRequest(connection, handler, request, Context()));
    EXPECT_EQ(connection.Writes, 1);
    EXPECT_EQ(LogText(), LogOf({"收到消息: \r\n\t" + Logged(request), "写卡成功,卡号为:M2002"}));
}

} // namespace
