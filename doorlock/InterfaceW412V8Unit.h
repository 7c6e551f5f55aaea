#pragma once

// Strevan's binding to the encoder library: the seven functions and the card
// record come from the library's own header, so a vendor's library with the
// same interface can take its place.

#include <cstdint>
#include <string>

#include "InterfaceW412V8.h"

// The library's text for an error number: a 129-character buffer, at most
// 127 characters of text.
inline std::string EncoderErrorText(int32_t errorNumber) {
    char buffer[129] = {};
    StrErrno(errorNumber, buffer, 127);
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

// The text of the calling thread's last error, read right after a failed
// call.
inline std::string EncoderErrorText() {
    return EncoderErrorText(GetLastErrno());
}
