#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/RequestActivityUnit.h"

namespace {

const std::string Issue =
    "<DoorRequest type=\" IssueCard \"><RequestID/><RegisterId>R</RegisterId><BuildingCode>02</BuildingCode>"
    "<FloorCode>11</FloorCode><RoomCode>07</RoomCode></DoorRequest>";
const std::string Read = "<DoorRequest type=\"ReadCard\"/>";

std::string DoorAnswer(const std::string& code, const std::string& message, const std::string& cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" +
           message + "</ResultMessage><CardNo>" + cardNo + "</CardNo></DoorResponse>";
}

TEST(RequestActivityTest, OperationRoomResultAndCardFromTheRequestAndItsAnswer) {
    struct Case {
        const char* what;
        std::string request;
        std::optional<std::string> answer;
        std::string notedError; // the driver's text, noted while handling
        std::string operation, room;
        TRequestResult result;
        std::optional<int64_t> cardNo;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"issued", Issue, DoorAnswer("200", "发卡成功", "201603231400021107"), "", "IssueCard", "021107",
         TRequestResult::Succeeded, 201603231400021107, ""},
        {"issue failed with the driver's reason", Issue, DoorAnswer("500", "发卡失败", "0"), "发卡器上没有卡",
         "IssueCard", "021107", TRequestResult::Failed, std::nullopt, "发卡器上没有卡"},
        {"read failed without a reason: the answer's message", Read, DoorAnswer("500", "读卡失败", "0"), "",
         "ReadCard", "", TRequestResult::Failed, std::nullopt, "读卡失败"},
        {"erase answered: no card number", "<DoorRequest type=\"EraseCard\"/>",
         DoorAnswer("200", "注销卡成功 ", "0"), "", "EraseCard", "", TRequestResult::Succeeded, std::nullopt,
         ""},
        {"police answer has no result code", "<x type=\"q\"/>", "<Guest><Name>A</Name></Guest>", "", "q", "",
         TRequestResult::Succeeded, std::nullopt, ""},
        {"no answer", Read, std::nullopt, "", "ReadCard", "", TRequestResult::NoAnswer, std::nullopt, ""},
        {"request that is no XML", "not xml", std::nullopt, "", "", "", TRequestResult::NoAnswer,
         std::nullopt, ""},
        {"issue too short for a room", "<DoorRequest type=\"IssueCard\"><a/></DoorRequest>", std::nullopt, "",
         "IssueCard", "", TRequestResult::NoAnswer, std::nullopt, ""},
        {"answer that is no XML", Read, "garbage", "", "ReadCard", "", TRequestResult::Succeeded,
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRequestActivity activity;
        activity.ErrorText = c.notedError;
        DescribeRequest(activity, c.request, c.answer);
        EXPECT_EQ(activity.Operation, c.operation);
        EXPECT_EQ(activity.Room, c.room);
        EXPECT_EQ(activity.Result, c.result);
        EXPECT_EQ(activity.CardNo, c.cardNo);
        EXPECT_EQ(activity.ErrorText, c.errorText);
    }
}

} // namespace
