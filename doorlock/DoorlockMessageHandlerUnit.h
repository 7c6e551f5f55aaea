#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/XmlDocument.h"
#include "request/MessageHandlerUnit.h"
#include "request/OperationNotesUnit.h"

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
// EraseCard) and gives its answer. An error (XML that cannot be parsed, too
// few children, a date that cannot be read, a driver's conversion error)
// ends the request without an answer, its message logged. The operations go
// to the encoder's service (none: every operation fails), named in the card
// journal as asked through the XML interface by peer (its address and port).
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

    // The card of a successful issue or read, for the request's line in the window.
    void NoteCardNo(bool ok, int64_t CardNo);

    TDoorlockService* const service_;
    const std::string peer_;
    DoorlockMessageHandlerUnit::TResponse response_;
};
