#include "kinds/PoliceMessageHandlerUnit.h"

#include <stdexcept>

TPoliceMessageHandler::TPoliceMessageHandler(TMemoRef memo) : memo(memo) {}

void TPoliceMessageHandler::HandleMessage(platform::TConnection&, const std::string&) {
    throw std::runtime_error("not built yet");
}
