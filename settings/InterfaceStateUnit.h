#pragma once

#include <atomic>

// 1 door lock, 2 police, 3 member card, 4 hand tag; 0 before start-up sets
// it. Set on the main thread before the listener starts.
extern std::atomic<int> InterfaceKind;

// Leaves door-lock connections open after their request while true. Written
// by the door-lock handler on any connection thread.
extern std::atomic<bool> KeepConnectionOpen;

// The main window's memo as the handlers hold it: opaque, never written.
using TMemoRef = void*;
