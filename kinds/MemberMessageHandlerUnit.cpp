#include "kinds/MemberMessageHandlerUnit.h"

#include <exception>

#include "kinds/BaseMemberUnit.h"
#include "platform/text/TextUtils.h"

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

// This kind logs no operation line, no answer lines and no lost answer.
constexpr TEnvelopeTraits MemberEnvelope{/*LogsOperationLine=*/false, /*LogsAnswerLines=*/false,
                                         /*LogsWriteErrors=*/false};

} // namespace

TMemberMessageHandler::TMemberMessageHandler(TMemoRef memo, TGuardedMember* member)
    : TMessageHandler(memo, MemberEnvelope), member_(member) {}

bool TMemberMessageHandler::RunOperation(const std::string& operation, const platform::TXmlNode& root) {
    TResponse& response = response_;
    if (operation == "WriteMemberCard") {
        RequireElements(root, 4);
        const std::string cardNo = root.Element(1).Value();
        const std::string cardData1 = root.Element(2).Value();
        const std::string cardData2 = root.Element(3).Value();
        const std::string cardData3 = root.Element(4).Value();
        const int channel = ReadChannel(root, 5);
        const bool ok =
            member_ != nullptr && member_->WriteMemberCard(cardNo, cardData1, cardData2, cardData3, channel);
        response.CardNo = cardNo;
        Settle(ok, {"写卡成功", {"写卡成功,卡号为:" + cardNo}}, {"写卡失败", {"写卡失败,卡号为:" + cardNo}},
               response.ResultCode, response.ResultMessage);
        NoteCardNo(ok, response.CardNo);
    } else if (operation == "ReadMemberCard") {
        const bool readFlag = platform::StrToInt(root.Element(1).Value()) == 1;
        const int channel = ReadChannel(root, 2);
        std::string cardNo, password, expireDate, guestName, score;
        const bool ok = member_ != nullptr && member_->ReadMemberCard(readFlag, cardNo, password, expireDate,
                                                                      guestName, score, channel);
        if (ok) {
            response.CardNo = cardNo;
            response.Password = password;
            response.ExpireDate = expireDate;
            response.GuestName = guestName;
            response.Score = score;
        }
        Settle(ok, {"读卡成功", {"读卡成功，卡号为：" + cardNo}}, {"读卡失败", {"读卡失败"}},
               response.ResultCode, response.ResultMessage);
        NoteCardNo(ok, response.CardNo);
    } else if (operation == "PrintMemberCard") {
        RequireElements(root, 2);
        const std::string cardNo = root.Element(1).Value();
        const std::string printText = root.Element(2).Value();
        const bool ok = member_ != nullptr && member_->PrintMemberCard(cardNo, printText);
        Settle(ok, {"打印卡成功", {"打印卡成功"}}, {"打印卡失败", {"打印卡失败"}}, response.ResultCode,
               response.ResultMessage);
    } else {
        return false;
    }
    return true;
}

void TMemberMessageHandler::NoteCardNo(bool ok, const std::string& CardNo) {
    const std::string text = platform::Trim(CardNo);
    if (!ok || text.empty() || text == "0") {
        return;
    }
    try {
        Result().Activity.CardNo = platform::StrToInt64(text);
    } catch (const std::exception&) {
        // A card number that is no number shows no number.
    }
}

std::string TMemberMessageHandler::AnswerText() const {
    return MemberMessageHandlerUnit::ResponseToXml(response_);
}
