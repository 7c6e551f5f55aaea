#pragma once

// Error numbers and texts of the encoder library. Inside the library a
// failure is an EncoderError; the C functions turn it into a negative result
// and the calling thread's last error number.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "InterfaceW412V8.h"

namespace encoder {

// The numbers published in the library's header.
enum ErrorCode : int32_t {
    ErrNone = W412_ERR_NONE,
    ErrInvalidHandle = W412_ERR_INVALID_HANDLE,
    ErrBadArgument = W412_ERR_BAD_ARGUMENT,
    ErrBadPortName = W412_ERR_BAD_PORT_NAME,
    ErrBadSector = W412_ERR_BAD_SECTOR,
    ErrPortNotFound = W412_ERR_PORT_NOT_FOUND,
    ErrPortBusy = W412_ERR_PORT_BUSY,
    ErrPortSetup = W412_ERR_PORT_SETUP,
    ErrNotAnswering = W412_ERR_NOT_ANSWERING,
    ErrDisconnected = W412_ERR_DISCONNECTED,
    ErrBadReply = W412_ERR_BAD_REPLY,
    ErrNoCard = W412_ERR_NO_CARD,
    ErrCardRemoved = W412_ERR_CARD_REMOVED,
    ErrWriteNotConfirmed = W412_ERR_WRITE_NOT_CONFIRMED,
    ErrCardFault = W412_ERR_CARD_FAULT,
    ErrInternal = W412_ERR_INTERNAL,
    ErrBadDate = W412_ERR_BAD_DATE,
};

class EncoderError : public std::runtime_error {
public:
    explicit EncoderError(ErrorCode code);
    ErrorCode Code() const { return code_; }

private:
    ErrorCode code_;
};

// The operator's text for an error number (UTF-8); a fallback text for an
// unknown number.
std::string_view ErrorText(int32_t code);

// Copies text into buffer: at most capacity bytes, cut before a UTF-8
// character that would not fit whole, then a NUL. buffer holds capacity + 1.
void CopyText(std::string_view text, char* buffer, int32_t capacity);

} // namespace encoder
