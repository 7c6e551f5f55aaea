#pragma once

#include <string>

// What the operator's window hears from the core for its status bar: the
// encoder's state and the log's. Publishers run on any thread and hand over
// at once; the listener must only queue what it gets, never wait for its
// own thread.

struct TEncoderState {
    bool Open = false;
    std::string PortName;  // the port of the last opening
    std::string ErrorText; // the library's text of the last failure; empty while it works
};

// The daily log as the operator should know it: the path of a symbolic link
// found in its place, which nothing is written through; empty while the log
// is written (or fails quietly, as a full disk makes it).
struct TLogFileState {
    std::string RefusedLink;
};

class TStatusListener {
public:
    virtual ~TStatusListener() = default;
    virtual void EncoderStateChanged(const TEncoderState& state) = 0;
    virtual void LogFileStateChanged(const TLogFileState& state) = 0;
};

// Makes listener the one listener to the encoder's and the log's state
// (nullptr: none). Returns once no publisher is handing anything to the
// previous one any more.
void SetStatusListener(TStatusListener* listener);

// The encoder driver reports each outcome: opened or not, closed, a card
// call that worked, a card call that failed with the library's text.
void PublishEncoderOpened(const std::string& portName);
void PublishEncoderOpenFailed(const std::string& portName, const std::string& errorText);
void PublishEncoderClosed();
void PublishEncoderWorking();
void PublishEncoderFailed(const std::string& errorText);
// The latest state, for a listener that comes after the encoder was opened.
TEncoderState CurrentEncoderState();

// The log reports a link in its place, and that it writes again.
void PublishLogFileState(const TLogFileState& state);
// The latest state, for a listener that comes after it changed.
TLogFileState CurrentLogFileState();
