#include "kinds/HandMessageHandlerUnit.h"

#include <stdexcept>

THandMessageHandler::THandMessageHandler(TMemoRef memo) : memo(memo) {}

void THandMessageHandler::HandleMessage(platform::TConnection&, const std::string&) {
    throw std::runtime_error("not built yet");
}
