#pragma once

#include <string>

// Who asked for a card operation, as the card journal names it: the
// interface ("XML" from a PMS request, "FIAS", "Test" from the test dialog),
// the peer's address and port (none from the test dialog) and the desk when
// the request names its own (a FIAS record's WS; empty: the store's).
struct TRequestOrigin {
    std::string Interface = "XML";
    std::string Peer;
    std::string Workstation;
};

// The operator at the desk, through the test dialog.
inline TRequestOrigin TestDialogOrigin() {
    return {"Test", "", ""};
}
