#pragma once

#include <string>

#include "request/MessageHandlerUnit.h"

class TGuardedMember;

namespace MemberMessageHandlerUnit {

// The answer to one member-card request.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// The answer's text, password last. Values go in as they are: peers read
// them unescaped.
std::string ResponseToXml(const TResponse& response);

} // namespace MemberMessageHandlerUnit

// Carries out one member-card request of the PMS (WriteMemberCard,
// ReadMemberCard, PrintMemberCard) on the device's service and gives its
// answer. No service: every operation fails.
class TMemberMessageHandler final : public TMessageHandler {
public:
    TMemberMessageHandler(TMemoRef memo, TGuardedMember* member);

protected:
    bool RunOperation(const std::string& operation, const platform::TXmlNode& root) override;
    std::string AnswerText() const override;

private:
    // The card of a successful write or read, for the request's line in the
    // window, when it is a number.
    void NoteCardNo(bool ok, const std::string& CardNo);

    TGuardedMember* const member_;
    MemberMessageHandlerUnit::TResponse response_;
};
