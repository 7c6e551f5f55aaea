#pragma once

#include <vector>

#include <QString>

class QWidget;
class TDoorlockService;

// What the main window hands to a kind's test action: each encoder's
// door-lock service, the first first (none: the one bound for the windows).
struct TWindowServices {
    std::vector<TDoorlockService*> Doorlocks;
};

// A text of the table of interface kinds (title, About title, start and
// stop lines) in the windows' language.
QString KindText(const char* text);

// The main window's Option and Test actions of one interface kind: the
// window side of the table of interface kinds.
struct TInterfaceKindActions {
    int Kind; // the value of InterfaceKind
    // The device's settings dialog; run after the administrator password.
    void (*Option)(QWidget* owner);
    // The device's test dialog, or what stands in for it.
    void (*Test)(QWidget* owner, const TWindowServices& services);
};

// The actions of the kind of that number, or nullptr for a value that names
// no kind.
const TInterfaceKindActions* FindInterfaceKindActions(int kind);
