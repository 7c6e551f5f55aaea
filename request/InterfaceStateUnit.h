#pragma once

#include <atomic>

// 1 door lock, 2 police, 3 member card, 4 hand tag; 0 before start-up sets
// it. For the windows: start-up hands the kind to the listener it starts.
extern std::atomic<int> InterfaceKind;

// The main window's memo as the handlers hold it: opaque, never written.
using TMemoRef = void*;
