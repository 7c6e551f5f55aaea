#include "kinds/MemberMessageHandlerUnit.h"

#include <exception>
#include <mutex>

#include "kinds/BaseMemberUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/xml/XmlDocument.h"
#include "settings/LogFileUnit.h"

namespace MemberMessageHandlerUnit {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID>" + "<ResultCode>" +
           response.ResultCode + "</ResultCode>" + "<ResultMessage>" + response.ResultMessage +
           "</ResultMessage>" + "<CardNo>" + response.CardNo + "</CardNo>" + "<ExpireDate>" +
           response.ExpireDate + "</ExpireDate>" + "<GuestName>" + response.GuestName + "</GuestName>" +
           "<Score>" + response.Score + "</Score>" + "<Password>" + response.Password + "</Password>" +
           "</DoorResponse>";
}

} // namespace MemberMessageHandlerUnit

using MemberMessageHandlerUnit::TResponse;

namespace {

// An optional channel child: absent or not a whole number is the hotel card.
int ReadChannel(const platform::TXmlNode& root, std::size_t position) {
    if (!root.HasElement(position)) {
        return HotelMemberChannel;
    }
    return platform::StrToIntDef(root.Element(position).Value(), HotelMemberChannel);
}

// Throws when a position that the operation needs is missing.
void RequireElements(const platform::TXmlNode& root, std::size_t last) {
    for (std::size_t position = 0; position <= last; ++position) {
        root.Element(position);
    }
}

} // namespace

TMemberMessageHandler::TMemberMessageHandler(TMemoRef memo) : memo(memo) {}

void TMemberMessageHandler::HandleMessage(platform::TConnection& connection, const std::string& requestText) {
    WriteLogLine("收到消息: \r\n" + requestText);

    platform::TXmlDocument document;
    TResponse response;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    const std::string operation = platform::Trim(root.AttributeByName("type"));

    if (operation == "WriteMemberCard") {
        RequireElements(root, 4);
        const std::string cardNo = root.Element(1).Value();
        const std::string cardData1 = root.Element(2).Value();
        const std::string cardData2 = root.Element(3).Value();
        const std::string cardData3 = root.Element(4).Value();
        const int channel = ReadChannel(root, 5);
        bool ok = false;
        {
            std::lock_guard lock(MemberDeviceLock);
            if (MemberDevice != nullptr) {
                ok = MemberDevice->WriteMemberCard(cardNo, cardData1, cardData2, cardData3, channel);
            }
        }
        response.CardNo = cardNo;
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "写卡成功";
            WriteLogLine("写卡成功,卡号为:" + cardNo);
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "写卡失败";
            WriteLogLine("写卡失败,卡号为:" + cardNo);
        }
        SendResponse(connection, response);
    } else if (operation == "ReadMemberCard") {
        const bool readFlag = platform::StrToInt(root.Element(1).Value()) == 1;
        const int channel = ReadChannel(root, 2);
        std::string cardNo, password, expireDate, guestName, score;
        bool ok = false;
        {
            std::lock_guard lock(MemberDeviceLock);
            if (MemberDevice != nullptr) {
                ok = MemberDevice->ReadMemberCard(readFlag, cardNo, password, expireDate, guestName, score,
                                                  channel);
            }
        }
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = cardNo;
            response.Password = password;
            response.ExpireDate = expireDate;
            response.GuestName = guestName;
            response.Score = score;
            WriteLogLine("读卡成功，卡号为：" + cardNo);
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            WriteLogLine("读卡失败");
        }
        SendResponse(connection, response);
    } else if (operation == "PrintMemberCard") {
        RequireElements(root, 2);
        const std::string cardNo = root.Element(1).Value();
        const std::string printText = root.Element(2).Value();
        bool ok = false;
        {
            std::lock_guard lock(MemberDeviceLock);
            if (MemberDevice != nullptr) {
                ok = MemberDevice->PrintMemberCard(cardNo, printText);
            }
        }
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "打印卡成功";
            WriteLogLine("打印卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "打印卡失败";
            WriteLogLine("打印卡失败");
        }
        SendResponse(connection, response);
    }
}

void TMemberMessageHandler::SendResponse(platform::TConnection& connection, const TResponse& response) {
    std::string bytes = MemberMessageHandlerUnit::ResponseToXml(response);
    bytes.push_back('\0');
    try {
        connection.Write(bytes);
    } catch (const std::exception&) {
        // The peer has gone; this kind does not log a lost answer.
    }
}
