#include "kinds/HandMessageHandlerUnit.h"

#include <exception>
#include <mutex>

#include "kinds/BaseHandUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/xml/XmlDocument.h"
#include "settings/LogFileUnit.h"

namespace HandMessageHandlerUnit {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID>" + "<ResultCode>" +
           response.ResultCode + "</ResultCode>" + "<ResultMessage>" + response.ResultMessage +
           "</ResultMessage>" + "<HandNo>" + response.HandNo + "</HandNo>" + "</DoorResponse>";
}

} // namespace HandMessageHandlerUnit

using HandMessageHandlerUnit::TResponse;

namespace {

enum class THandOperation { Issue, Read, Erase };

// One call on the hand-tag device; no device counts as a failure.
bool CallDevice(THandOperation operation, std::string& handNo) {
    std::lock_guard lock(HandDeviceLock);
    if (HandDevice == nullptr) {
        return false;
    }
    switch (operation) {
    case THandOperation::Issue:
        return HandDevice->IssueHand(handNo);
    case THandOperation::Read:
        return HandDevice->ReadHand(handNo);
    case THandOperation::Erase:
        return HandDevice->EraseHand(handNo);
    }
    return false;
}

} // namespace

THandMessageHandler::THandMessageHandler(TMemoRef memo) : memo(memo) {}

void THandMessageHandler::HandleMessage(platform::TConnection& connection, const std::string& requestText) {
    WriteLogLine("收到消息: \r\n" + requestText);

    platform::TXmlDocument document;
    TResponse response;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    const std::string operation = platform::Trim(root.AttributeByName("type"));

    WriteLogLine("执行操作->");

    if (operation == "IssueHand") {
        std::string handNo;
        const bool ok = CallDevice(THandOperation::Issue, handNo);
        // A failed issue still reports whatever number the device left.
        response.HandNo = handNo;
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "写手牌卡成功";
            WriteLogLine("写手牌卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "发手牌卡失败";
            WriteLogLine("发手牌失败");
        }
        SendResponse(connection, response);
    } else if (operation == "ReadHand") {
        std::string handNo;
        if (CallDevice(THandOperation::Read, handNo)) {
            response.ResultCode = "200";
            response.ResultMessage = "读手牌卡成功";
            response.HandNo = handNo;
            WriteLogLine("读手牌成功，卡号为：" + handNo);
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读手牌卡失败";
            WriteLogLine("读手牌失败");
        }
        SendResponse(connection, response);
    } else if (operation == "EraseHand") {
        std::string handNo;
        if (CallDevice(THandOperation::Erase, handNo)) {
            response.ResultCode = "200";
            response.ResultMessage = "注销手牌成功 ";
            response.HandNo = handNo;
            WriteLogLine("注销手牌成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "注销手牌失败 ";
            WriteLogLine("注销手牌失败");
        }
        SendResponse(connection, response);
    }

    WriteLogLine("返回数据:" + HandMessageHandlerUnit::ResponseToXml(response));
    WriteLogLine("完成一次操作");
}

void THandMessageHandler::SendResponse(platform::TConnection& connection, const TResponse& response) {
    std::string bytes = HandMessageHandlerUnit::ResponseToXml(response);
    bytes.push_back('\0');
    try {
        connection.Write(bytes);
    } catch (const std::exception& error) {
        WriteLogLine(error.what());
    }
}
