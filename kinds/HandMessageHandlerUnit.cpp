#include "kinds/HandMessageHandlerUnit.h"

#include "kinds/BaseHandUnit.h"

namespace HandMessageHandlerUnit {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID>" + "<ResultCode>" +
           response.ResultCode + "</ResultCode>" + "<ResultMessage>" + response.ResultMessage +
           "</ResultMessage>" + "<HandNo>" + response.HandNo + "</HandNo>" + "</DoorResponse>";
}

} // namespace HandMessageHandlerUnit

namespace {

constexpr TEnvelopeTraits HandEnvelope{/*LogsOperationLine=*/true, /*LogsAnswerLines=*/true,
                                       /*LogsWriteErrors=*/true};

} // namespace

THandMessageHandler::THandMessageHandler(TMemoRef memo, TGuardedHand* hand)
    : TMessageHandler(memo, HandEnvelope), hand_(hand) {}

bool THandMessageHandler::RunOperation(const std::string& operation, const platform::TXmlNode&) {
    HandMessageHandlerUnit::TResponse& response = response_;
    std::string handNo;
    if (operation == "IssueHand") {
        const bool ok = hand_ != nullptr && hand_->IssueHand(handNo);
        // A failed issue still reports whatever number the device left.
        response.HandNo = handNo;
        Settle(ok, {"写手牌卡成功", {"写手牌卡成功"}}, {"发手牌卡失败", {"发手牌失败"}}, response.ResultCode,
               response.ResultMessage);
    } else if (operation == "ReadHand") {
        const bool ok = hand_ != nullptr && hand_->ReadHand(handNo);
        if (ok) {
            response.HandNo = handNo;
        }
        Settle(ok, {"读手牌卡成功", {"读手牌成功，卡号为：" + handNo}}, {"读手牌卡失败", {"读手牌失败"}},
               response.ResultCode, response.ResultMessage);
    } else if (operation == "EraseHand") {
        const bool ok = hand_ != nullptr && hand_->EraseHand(handNo);
        if (ok) {
            response.HandNo = handNo;
        }
        Settle(ok, {"注销手牌成功 ", {"注销手牌成功"}}, {"注销手牌失败 ", {"注销手牌失败"}},
               response.ResultCode, response.ResultMessage);
    } else {
        return false;
    }
    return true;
}

std::string THandMessageHandler::AnswerText() const {
    return HandMessageHandlerUnit::ResponseToXml(response_);
}
