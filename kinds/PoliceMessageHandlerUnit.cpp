#include "kinds/PoliceMessageHandlerUnit.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include "kinds/BasePoliceUnit.h"
#include "platform/text/TextUtils.h"
#include "platform/xml/XmlDocument.h"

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

std::string PoliceAnswer(const std::optional<TGuest>& guest) {
    return guest ? "<PoliceResponse>" + GuestToXml(*guest) + "</PoliceResponse>"
                 : std::string("<PoliceResponse></PoliceResponse>");
}

namespace {

// This kind logs its answer before sending it, and no lost answer.
constexpr TEnvelopeTraits PoliceEnvelope{/*LogsOperationLine=*/false, /*LogsAnswerLines=*/false,
                                         /*LogsWriteErrors=*/false};

} // namespace

TPoliceMessageHandler::TPoliceMessageHandler(TMemoRef memo, TGuardedPolice* police)
    : TMessageHandler(memo, PoliceEnvelope), police_(police) {}

std::optional<std::string> TPoliceMessageHandler::Answer(const std::string& requestText) {
    NoteOperation(requestText);
    if (police_ == nullptr || !police_->Attached()) {
        throw std::runtime_error("No police device is attached.");
    }
    const std::string text = PoliceAnswer(police_->ReadGuestCopy());
    Log("返回结果: \r\n", text);
    // The answer carries no result code: an answer is its success.
    Result().Activity.Result = TRequestResult::Succeeded;
    return text;
}

void TPoliceMessageHandler::NoteOperation(const std::string& requestText) {
    try {
        platform::TXmlDocument document;
        document.LoadFromString(requestText);
        Result().Activity.Operation = platform::Trim(document.Root().AttributeByName("type"));
    } catch (const std::exception&) {
        // Any text is answered; the window's line goes without its name.
    }
}
