#pragma once

#include <string>

// Who asked for a card operation, as the card journal names it: the
// interface ("XML" from a PMS request, "FIAS", "Test" from the test dialog)
// and the peer's address and port (none from the test dialog).
struct TRequestOrigin {
    std::string Interface = "XML";
    std::string Peer;
};

// The operator at the desk, through the test dialog.
inline TRequestOrigin TestDialogOrigin() {
    return {"Test", ""};
}
