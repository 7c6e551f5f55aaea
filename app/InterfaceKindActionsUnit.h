#pragma once

#include <QString>

#include "server/InterfaceKindsUnit.h"
#include "settings/LogSinkUnit.h"

class QWidget;

// A text of the table of interface kinds (title, About title, start and
// stop lines) in the windows' language.
QString KindText(const char* text);

// The main window's Option and Test actions of one interface kind: the
// window side of the table of interface kinds.
struct TInterfaceKindActions {
    int Kind; // the value of InterfaceKind
    // The device's settings dialog; run after the administrator password.
    void (*Option)(QWidget* owner);
    // The device's test dialog, or what stands in for it, over the kind's
    // service among services; the dialog's lines go to log.
    void (*Test)(QWidget* owner, const THandlerServices& services, const TLogSink& log);
};

// The actions of the kind of that number, or nullptr for a value that names
// no kind.
const TInterfaceKindActions* FindInterfaceKindActions(int kind);
