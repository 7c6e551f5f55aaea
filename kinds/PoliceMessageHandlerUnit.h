#pragma once

#include <optional>
#include <string>

#include "kinds/GuestUnit.h"
#include "request/MessageHandlerUnit.h"

class TGuardedPolice;

// The guest text of a guest record. Values go in as they are: peers read
// them unescaped. Throws platform::EConvertError when GenderID is not a whole
// number.
std::string GuestToXml(const TGuest& guest);

// The answer to every police request: the current guest of the police
// device, or an empty answer when it has none. Carries no result code.
std::string PoliceAnswer(const std::optional<TGuest>& guest);

// Answers every request with the current guest of the police device, asked
// through its service; the request itself is logged and not read.
class TPoliceMessageHandler final : public TMessageHandler {
public:
    TPoliceMessageHandler(TMemoRef memo, TGuardedPolice* police);

protected:
    // Throws when there is no service or it has no device.
    std::optional<std::string> Answer(const std::string& requestText) override;

private:
    // The request's type names its line in the window, though nothing else
    // of the request is read.
    void NoteOperation(const std::string& requestText);

    TGuardedPolice* const police_;
};
