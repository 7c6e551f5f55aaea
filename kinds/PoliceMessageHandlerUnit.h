#pragma once

#include <optional>
#include <string>

#include "kinds/GuestUnit.h"
#include "settings/MessageHandlerUnit.h"

// The guest text of a guest record. Values go in as they are: peers read
// them unescaped. Throws platform::EConvertError when GenderID is not a whole
// number.
std::string GuestToXml(const TGuest& guest);

// The answer to every police request: the current guest of the police
// device, or an empty answer when it has none. Carries no result code.
std::string PoliceAnswer(const std::optional<TGuest>& guest);

// Answers every request with the current guest of the police device; the
// request itself is logged and not read.
class TPoliceMessageHandler final : public TMessageHandler {
public:
    explicit TPoliceMessageHandler(TMemoRef memo);

protected:
    // Throws when no police device is set.
    std::optional<std::string> Answer(const std::string& requestText) override;
};
