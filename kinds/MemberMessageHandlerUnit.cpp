#include "kinds/MemberMessageHandlerUnit.h"

#include <stdexcept>

TMemberMessageHandler::TMemberMessageHandler(TMemoRef memo) : memo(memo) {}

void TMemberMessageHandler::HandleMessage(platform::TConnection&, const std::string&) {
    throw std::runtime_error("not built yet");
}
