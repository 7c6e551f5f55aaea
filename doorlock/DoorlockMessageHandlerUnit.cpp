#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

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

// The settings that steer an issue; the defaults when no settings are loaded.
struct TIssueSettings {
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
};

TIssueSettings IssueSettings() {
    TIssueSettings settings;
    if (SysOption != nullptr) {
        settings.UseNativeDoorlockDb = SysOption->UseNativeDoorlockDb;
        settings.SaveDoorlockRecord = SysOption->SaveDoorlockRecord;
        settings.DelayMinutes = SysOption->DelayMinutes;
        settings.DelayMinutes2 = SysOption->DelayMinutes2;
    }
    return settings;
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

TDoorlockMessageHandler::TDoorlockMessageHandler(TMemoRef memo) : memo(memo) {}

void TDoorlockMessageHandler::HandleMessage(platform::TConnection& connection,
                                            const std::string& requestText) {
    WriteLogLine("收到消息: \r\n" + requestText);
    platform::TXmlDocument document;
    TResponse response;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    const std::string operation = platform::Trim(root.AttributeByName("type"));
    WriteLogLine("执行操作->");
    if (operation == "IssueCard") {
        int64_t CardNo = 0;
        const bool ok = DoIssueCard(root, CardNo);
        response.CardNo = CardNo;
        const std::string roomCode = root.Element(4).Value();
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "发卡成功";
            WriteLogLine("房间(" + roomCode + ")发卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "发卡失败";
            WriteLogLine("房间(" + roomCode + ")发卡失败");
        }
        SendResponse(connection, response);
    } else if (operation == "ReadCard") {
        int64_t CardNo = 0;
        if (DoReadCard(CardNo)) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = CardNo;
            WriteLogLine("读卡成功，卡号为：" + std::to_string(CardNo));
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            WriteLogLine("读卡失败");
        }
        SendResponse(connection, response);
    } else if (operation == "EraseCard") {
        if (DoEraseCard()) {
            response.ResultCode = "200";
            response.ResultMessage = "注销卡成功 ";
            WriteLogLine("成功！");
            WriteLogLine("注销卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "注销卡失败 ";
            WriteLogLine("注销卡失败");
        }
        SendResponse(connection, response);
    }
    WriteLogLine("返回数据:" + DoorlockMessageHandlerUnit::ResponseToXml(response));
    WriteLogLine("完成一次操作");
}

void TDoorlockMessageHandler::SendResponse(platform::TConnection& connection, const TResponse& response) {
    std::string bytes = DoorlockMessageHandlerUnit::ResponseToXml(response);
    bytes.push_back('\0');
    try {
        connection.Write(bytes);
    } catch (const std::exception& e) {
        WriteLogLine(e.what());
    }
}

bool TDoorlockMessageHandler::DoIssueCard(const platform::TXmlNode& root, int64_t& CardNo) {
    const std::size_t count = root.ElementCount();
    if (count < IssueChildCount) {
        throw std::runtime_error("IssueCard request has " + std::to_string(count) + " elements, " +
                                 std::to_string(IssueChildCount) + " required");
    }
    const std::string RegisterId = root.Element(1).Value();
    const std::string BuildingCode = root.Element(2).Value();
    const std::string FloorCode = root.Element(3).Value();
    const std::string RoomCode = root.Element(4).Value();
    const std::string GuestName = root.Element(5).Value();
    const std::string checkInDate = root.Element(6).Value();
    const std::string checkInTime = root.Element(7).Value();
    const std::string checkOutDate = root.Element(8).Value();
    const std::string checkOutTime = root.Element(9).Value();
    const std::string copyFlag = root.Element(10).Value();

    const TIssueSettings settings = IssueSettings();
    const platform::TDateTime CheckIn = platform::StrToDateTime(checkInDate + " " + checkInTime);
    const platform::TDateTime Start = platform::DecMinutes(CheckIn, settings.DelayMinutes);
    const platform::TDateTime CheckOut = platform::StrToDateTime(checkOutDate + " " + checkOutTime);
    const platform::TDateTime End = platform::IncMinutes(CheckOut, settings.DelayMinutes2);
    const bool IsCopy = TruthValue(copyFlag);
    if (root.HasElement(KeepConnectionOpenPosition)) {
        KeepConnectionOpen.store(TruthValue(root.Element(KeepConnectionOpenPosition).Value()));
    }
    const std::string RoomNo = BuildingCode + FloorCode + RoomCode;

    // The look-up, the card write and the store update form one operation, so
    // requests for the same room never interleave.
    std::lock_guard lock(DoorlockOperationLock);
    TDoorlockRecordManager* store = DoorlockRecordManager;
    platform::TDateTime CardStart = Start;
    if (settings.UseNativeDoorlockDb) {
        if (!IsCopy) {
            CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
        } else {
            CardStart = store != nullptr ? store->GetLastCheckInTime(RoomNo) : 0;
            if (CardStart == 0) {
                CardStart = platform::DecMinutes(platform::Now(), settings.DelayMinutes);
                if (store != nullptr) {
                    store->AddRoom(RoomNo, CardStart);
                }
            }
        }
    }

    bool result = false;
    if (Doorlock != nullptr) {
        result = Doorlock->IssueCard(RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, CardStart,
                                     CardStart, End, End, IsCopy, CardNo);
    }
    if (result && settings.UseNativeDoorlockDb && !IsCopy) {
        result = store != nullptr && store->UpdateLastCheckInTime(RoomNo, CardStart);
    }
    if (settings.SaveDoorlockRecord && store != nullptr) {
        store->AddIssueCardRecord(RegisterId, std::to_string(CardNo), RoomNo, 1, CardStart, Start, End,
                                  IsCopy, GuestName, platform::Now());
    }
    return result;
}

bool TDoorlockMessageHandler::DoReadCard(int64_t& CardNo) {
    std::lock_guard lock(DoorlockOperationLock);
    return Doorlock != nullptr && Doorlock->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::DoEraseCard() {
    std::lock_guard lock(DoorlockOperationLock);
    return Doorlock != nullptr && Doorlock->EraseCard();
}
