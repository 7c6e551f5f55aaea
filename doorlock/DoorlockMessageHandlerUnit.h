#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/XmlDocument.h"
#include "settings/MessageHandlerUnit.h"
#include "settings/OperationNotesUnit.h"

class TDoorlockService;

namespace DoorlockMessageHandlerUnit {

// The answer to one door-lock request; lives for that request.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    int64_t CardNo = 0;
};

// The DoorResponse text of a response, in UTF-8, without the NUL byte.
std::string ResponseToXml(const TResponse& response);

} // namespace DoorlockMessageHandlerUnit

// A request's truth value: a decimal number is true when it is not zero
// (blanks around it allowed); otherwise the word True in any letter case is
// true; anything else is false.
bool TruthValue(std::string_view text);

// Carries out one door-lock request of the PMS (IssueCard, ReadCard,
// EraseCard) and gives its answer. Errors it does not catch (XML that cannot
// be parsed, too few children, a date that cannot be read, a driver's
// conversion error) reach the connection routine, which logs them; nothing
// is sent then. The operations go to the encoder's service (none: every
// operation fails), named in the card journal as asked through the XML
// interface by peer (its address and port).
class TDoorlockMessageHandler final : public TMessageHandler {
public:
    TDoorlockMessageHandler(TMemoRef memo, TDoorlockService* service, std::string peer = {});

protected:
    bool RunOperation(const std::string& operation, const platform::TXmlNode& root) override;
    std::string AnswerText() const override;

private:
    bool DoIssueCard(const platform::TXmlNode& root, int64_t& CardNo);
    bool DoReadCard(int64_t& CardNo);
    bool DoEraseCard();

    // The service's lines go to the log once the encoder is free again.
    void Note(const TOperationNotes& notes);

    TDoorlockService* const service_;
    const std::string peer_;
    DoorlockMessageHandlerUnit::TResponse response_;
};
