#pragma once

#include <string>

// What the operator's window hears from the core for its status bar: the
// log's state (each encoder's state it reads from the encoder's service).
// Publishers run on any thread and hand over at once; the listener must only
// queue what it gets, never wait for its own thread.

// The daily log as the operator should know it: the path of a symbolic link
// found in its place, which nothing is written through; empty while the log
// is written (or fails quietly, as a full disk makes it).
struct TLogFileState {
    std::string RefusedLink;
};

class TStatusListener {
public:
    virtual ~TStatusListener() = default;
    virtual void LogFileStateChanged(const TLogFileState& state) = 0;
};

// Makes listener the one listener to the log's state (nullptr: none).
// Returns once no publisher is handing anything to the previous one any more.
void SetStatusListener(TStatusListener* listener);

// The log reports a link in its place, and that it writes again.
void PublishLogFileState(const TLogFileState& state);
// The latest state, for a listener that comes after it changed.
TLogFileState CurrentLogFileState();
