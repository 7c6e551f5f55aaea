#pragma once

#include <string>

#include "request/MessageHandlerUnit.h"

class TGuardedHand;

namespace HandMessageHandlerUnit {

// The answer to one hand-tag request.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;
    std::string ResultMessage;
    std::string HandNo;
};

// The answer's text. Values go in as they are: peers read them unescaped.
std::string ResponseToXml(const TResponse& response);

} // namespace HandMessageHandlerUnit

// Carries out one hand-tag request of the PMS (IssueHand, ReadHand,
// EraseHand) on the device's service and gives its answer. No service:
// every operation fails.
class THandMessageHandler final : public TMessageHandler {
public:
    THandMessageHandler(TMemoRef memo, TGuardedHand* hand);

protected:
    bool RunOperation(const std::string& operation, const platform::TXmlNode& root) override;
    std::string AnswerText() const override;

private:
    TGuardedHand* const hand_;
    HandMessageHandlerUnit::TResponse response_;
};
