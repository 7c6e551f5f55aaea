#include "kinds/PoliceMessageHandlerUnit.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "kinds/BasePoliceUnit.h"
#include "platform/text/TextUtils.h"
#include "settings/LogFileUnit.h"

std::string GuestToXml(const TGuest& guest) {
    // Widened, so the largest gender code does not wrap around.
    const int64_t salutation = int64_t{platform::StrToInt(guest.GenderID)} + 1;
    return "<Guest><RoomNo>" + guest.RoomNo + "</RoomNo>" + "<EnterTime>" + guest.EnterTime + "</EnterTime>" +
           "<IdCardTypeID>11</IdCardTypeID>" + "<IdCardNo>" + guest.IdCardNo + "</IdCardNo>" + "<Name>" +
           guest.Name + "</Name>" + "<Nationality>" + guest.Nationality + "</Nationality>" + "<GenderID>" +
           guest.GenderID + "</GenderID>" + "<SalutationID>" + platform::IntToStr(salutation) +
           "</SalutationID>" + "<CountryCode>" + guest.CountryCode + "</CountryCode>" + "<ProvinceCode>" +
           guest.ProvinceCode + "</ProvinceCode>" + "<Address>" + guest.Address + "</Address>" +
           "<Birthday>" + guest.Birthday + "</Birthday>" + "</Guest>";
}

TPoliceMessageHandler::TPoliceMessageHandler(TMemoRef memo) : memo(memo) {}

void TPoliceMessageHandler::HandleMessage(platform::TConnection& connection, const std::string& requestText) {
    WriteLogLine("收到消息: \r\n" + requestText);
    if (PoliceDevice == nullptr) {
        throw std::runtime_error("No police device is attached.");
    }
    const std::optional<TGuest> guest = ReadGuestCopy(*PoliceDevice);
    SendResponse(connection, guest ? &*guest : nullptr);
}

void TPoliceMessageHandler::SendResponse(platform::TConnection& connection, const TGuest* guest) {
    const std::string text = guest != nullptr ? "<PoliceResponse>" + GuestToXml(*guest) + "</PoliceResponse>"
                                              : std::string("<PoliceResponse></PoliceResponse>");
    WriteLogLine("返回结果: \r\n" + text);
    std::string bytes = text;
    bytes.push_back('\0');
    try {
        connection.Write(bytes);
    } catch (const std::exception&) {
        // The peer has gone; this kind does not log a lost answer.
    }
}
