#pragma once

#include <string>

#include "settings/InterfaceStateUnit.h"
#include "kinds/GuestUnit.h"
#include "platform/net/TcpServer.h"

// The guest text of a guest record. Values go in as they are: peers read
// them unescaped. Throws platform::EConvertError when GenderID is not a whole
// number.
std::string GuestToXml(const TGuest& guest);

// Answers every request with the current guest of the police device.
class TPoliceMessageHandler {
public:
    explicit TPoliceMessageHandler(TMemoRef memo);
    // Throws when no police device is set.
    void HandleMessage(platform::TConnection& connection, const std::string& requestText);
    // guest may be nullptr: no current guest. A write error is dropped.
    void SendResponse(platform::TConnection& connection, const TGuest* guest);

private:
    [[maybe_unused]] TMemoRef memo; // the main window's memo; never written
};
