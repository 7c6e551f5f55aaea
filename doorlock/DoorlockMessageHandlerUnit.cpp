#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <cctype>
#include <stdexcept>

#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"

using DoorlockMessageHandlerUnit::TResponse;

namespace DoorlockMessageHandlerUnit {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID>" + "<ResultCode>" +
           response.ResultCode + "</ResultCode>" + "<ResultMessage>" + response.ResultMessage +
           "</ResultMessage>" + "<CardNo>" + std::to_string(response.CardNo) + "</CardNo>" +
           "</DoorResponse>";
}

} // namespace DoorlockMessageHandlerUnit

namespace {

// Sign, digits with an optional fraction, optional exponent; sets nonZero when
// a digit of the number itself is not 0.
bool IsDecimalNumber(std::string_view text, bool& nonZero) {
    std::size_t i = 0;
    nonZero = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        nonZero = nonZero || text[i] != '0';
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            digits = true;
            nonZero = nonZero || text[i] != '0';
        }
    }
    if (!digits) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        bool exponentDigits = false;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            exponentDigits = true;
        }
        if (!exponentDigits) {
            return false;
        }
    }
    return i == text.size();
}

// Children an issue request must have: position 0 fixes the positions,
// 1 to 10 are read.
constexpr std::size_t IssueChildCount = 11;
constexpr std::size_t KeepConnectionOpenPosition = 11;

} // namespace

bool TruthValue(std::string_view text) {
    bool nonZero = false;
    if (IsDecimalNumber(platform::Trim(text), nonZero)) {
        return nonZero;
    }
    return platform::SameText(text, "True");
}

namespace {

constexpr TEnvelopeTraits DoorlockEnvelope{/*LogsOperationLine=*/true, /*LogsAnswerLines=*/true,
                                           /*LogsWriteErrors=*/true};

} // namespace

TDoorlockMessageHandler::TDoorlockMessageHandler(TMemoRef memo, TDoorlockService* service, std::string peer)
    : TMessageHandler(memo, DoorlockEnvelope), service_(service), peer_(std::move(peer)) {}

bool TDoorlockMessageHandler::RunOperation(const std::string& operation, const platform::TXmlNode& root) {
    TResponse& response = response_;
    if (operation == "IssueCard") {
        if (root.HasElement(4)) {
            // Building, floor and room, as the record store names the room.
            Result().Activity.Room =
                root.Element(2).Value() + root.Element(3).Value() + root.Element(4).Value();
        }
        int64_t CardNo = 0;
        const bool ok = DoIssueCard(root, CardNo);
        response.CardNo = CardNo;
        const std::string roomCode = root.Element(4).Value();
        Settle(ok, {"发卡成功", {"房间(" + roomCode + ")发卡成功"}},
               {"发卡失败", {"房间(" + roomCode + ")发卡失败"}}, response.ResultCode, response.ResultMessage);
        NoteCardNo(ok, CardNo);
    } else if (operation == "ReadCard") {
        int64_t CardNo = 0;
        const bool ok = DoReadCard(CardNo);
        if (ok) {
            response.CardNo = CardNo;
        }
        Settle(ok, {"读卡成功", {"读卡成功，卡号为：" + std::to_string(CardNo)}}, {"读卡失败", {"读卡失败"}},
               response.ResultCode, response.ResultMessage);
        NoteCardNo(ok, CardNo);
    } else if (operation == "EraseCard") {
        Settle(DoEraseCard(), {"注销卡成功 ", {"成功！", "注销卡成功"}}, {"注销卡失败 ", {"注销卡失败"}},
               response.ResultCode, response.ResultMessage);
    } else {
        return false;
    }
    return true;
}

void TDoorlockMessageHandler::NoteCardNo(bool ok, int64_t CardNo) {
    if (ok && CardNo != 0) {
        Result().Activity.CardNo = CardNo;
    }
}

std::string TDoorlockMessageHandler::AnswerText() const {
    return DoorlockMessageHandlerUnit::ResponseToXml(response_);
}

bool TDoorlockMessageHandler::DoIssueCard(const platform::TXmlNode& root, int64_t& CardNo) {
    const std::size_t count = root.ElementCount();
    if (count < IssueChildCount) {
        throw std::runtime_error("IssueCard request has " + std::to_string(count) + " elements, " +
                                 std::to_string(IssueChildCount) + " required");
    }
    TIssueOrder order;
    order.RegisterId = root.Element(1).Value();
    order.BuildingCode = root.Element(2).Value();
    order.FloorCode = root.Element(3).Value();
    order.RoomCode = root.Element(4).Value();
    order.GuestName = root.Element(5).Value();
    const std::string checkInDate = root.Element(6).Value();
    const std::string checkInTime = root.Element(7).Value();
    const std::string checkOutDate = root.Element(8).Value();
    const std::string checkOutTime = root.Element(9).Value();
    const std::string copyFlag = root.Element(10).Value();

    order.CheckIn = platform::StrToDateTime(checkInDate + " " + checkInTime);
    order.CheckOut = platform::StrToDateTime(checkOutDate + " " + checkOutTime);
    order.IsCopy = TruthValue(copyFlag);
    if (root.HasElement(KeepConnectionOpenPosition)) {
        Result().KeepConnectionOpen = TruthValue(root.Element(KeepConnectionOpenPosition).Value());
    }

    if (service_ == nullptr) {
        return false;
    }
    TOperationNotes notes;
    TIssueOutcome outcome;
    try {
        outcome = service_->IssueGuestCard(order, RequestIssuePolicy, notes, {"XML", peer_, ""});
    } catch (...) {
        Log(notes);
        throw;
    }
    Log(notes);
    CardNo = outcome.CardNo;
    return outcome.Issued;
}

bool TDoorlockMessageHandler::DoReadCard(int64_t& CardNo) {
    if (service_ == nullptr) {
        return false;
    }
    TOperationNotes notes;
    bool ok = false;
    try {
        ok = service_->ReadCard(CardNo, notes, {"XML", peer_, ""});
    } catch (...) {
        Log(notes);
        throw;
    }
    Log(notes);
    return ok;
}

bool TDoorlockMessageHandler::DoEraseCard() {
    if (service_ == nullptr) {
        return false;
    }
    TOperationNotes notes;
    const bool ok = service_->EraseCard(notes, {"XML", peer_, ""});
    Log(notes);
    return ok;
}
