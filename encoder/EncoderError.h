#pragma once

// Error numbers and texts of the encoder library. Inside the library a
// failure is an EncoderError; the C functions turn it into a negative result
// and the calling thread's last error number.

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace encoder {

enum ErrorCode : int32_t {
    ErrNone = 0,
    ErrInvalidHandle = 1,
    ErrBadArgument = 2,
    ErrBadPortName = 3,
    ErrBadSector = 4,
    ErrPortNotFound = 5,
    ErrPortBusy = 6,
    ErrPortSetup = 7,
    ErrNotAnswering = 8,
    ErrDisconnected = 9,
    ErrBadReply = 10,
    ErrNoCard = 11,
    ErrCardRemoved = 12,
    ErrWriteNotConfirmed = 13,
    ErrCardFault = 14,
    ErrInternal = 15,
    ErrBadDate = 16,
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
