#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "request/InterfaceStateUnit.h"
#include "request/MessageHandlerUnit.h"
#include "settings/SysOptionUnit.h"

class TDoorlockService;
class TGuardedHand;
class TGuardedMember;
class TGuardedPolice;

// What start-up hands to the handlers of every kind.
struct THandlerServices {
    TMemoRef Memo = nullptr; // the main window's memo; never written
    // The door-lock kind's encoder; none: its operations fail.
    TDoorlockService* Doorlock = nullptr;
    // The other kinds' devices. None: a hand-tag or member-card operation
    // fails, a police request ends in an error.
    TGuardedHand* Hand = nullptr;
    TGuardedMember* Member = nullptr;
    TGuardedPolice* Police = nullptr;
};

// What sets one interface kind apart from the others. The windows' actions
// of a kind live with the windows (app/).
struct TInterfaceKindInfo {
    int Kind; // 1 door lock, 2 police, 3 member card, 4 hand tag
    // The system setting that holds the kind's listening port.
    int32_t TSysOption::*PortSetting;
    const char* Title;      // the main window's and the application's title
    const char* AboutTitle; // the About box's caption
    const char* StartLine;  // the main window's line once the listener runs
    // The kind leaves a connection open after a request while
    // KeepConnectionOpen is true.
    bool HonoursKeepConnectionOpen;
    // A fresh handler for one request from peer (its address and port).
    std::unique_ptr<TMessageHandler> (*CreateHandler)(const THandlerServices& services,
                                                      const std::string& peer);
};

// The main window's line once the listener stopped, for every kind.
inline constexpr const char* ListenerStopLine = "接口监听服务器已经停止。";

// The kind of that number, or nullptr for a value that names no kind.
const TInterfaceKindInfo* FindInterfaceKind(int kind);
