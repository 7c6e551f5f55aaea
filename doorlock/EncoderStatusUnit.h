#pragma once

#include <mutex>
#include <string>

// What the operator should know of one encoder.
struct TEncoderState {
    bool Open = false;
    std::string PortName;  // the port of the last opening
    std::string ErrorText; // the library's text of the last failure; empty while it works
    // The last failure says the line to the encoder is gone or the encoder
    // no longer answers.
    bool Gone = false;
};

// One encoder's state as its driver last found it. The driver reports each
// outcome on the device's thread; the window and the service's status line
// read it on theirs.
class TEncoderStatus {
public:
    void Opened(const std::string& portName);
    void OpenFailed(const std::string& portName, const std::string& errorText);
    void Closed();
    // A card call that worked, and one that failed with the library's text.
    void Working();
    void Failed(const std::string& errorText, bool gone);

    TEncoderState State() const;

private:
    mutable std::mutex mutex_;
    TEncoderState state_;
};
