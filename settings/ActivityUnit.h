#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/datetime/DateTime.h"

// What the operator's window hears from the core: every finished request and
// the log's state (each encoder's state it reads from the encoder's
// service). Publishers run on any thread and hand over to the one
// listener at once; the listener must only queue what it gets, never wait
// for its own thread.

enum class TRequestResult {
    Succeeded, // answered with success
    Failed,    // answered with a failure
    NoAnswer,  // an error ended the request; nothing was sent
};

struct TRequestActivity {
    platform::TDateTime Time = 0; // when it finished
    std::string Peer;             // the PMS's address and port
    std::string Operation;        // the request's type as sent; empty when unreadable
    std::string Room;             // the room of a card issue
    TRequestResult Result = TRequestResult::NoAnswer;
    std::optional<int64_t> CardNo; // the card of a successful issue or read
    std::string ErrorText;         // why it failed
};

// The daily log as the operator should know it: the path of a symbolic link
// found in its place, which nothing is written through; empty while the log
// is written (or fails quietly, as a full disk makes it).
struct TLogFileState {
    std::string RefusedLink;
};

class TActivityListener {
public:
    virtual ~TActivityListener() = default;
    virtual void RequestFinished(const TRequestActivity& activity) = 0;
    virtual void LogFileStateChanged(const TLogFileState& state) = 0;
};

// Makes listener the one listener (nullptr: none). Returns once no publisher
// is handing anything to the previous one any more.
void SetActivityListener(TActivityListener* listener);

// Whether anyone listens now; without a window nothing needs describing.
bool ActivityListened();

void PublishRequestActivity(const TRequestActivity& activity);

// The log reports a link in its place, and that it writes again.
void PublishLogFileState(const TLogFileState& state);
// The latest state, for a listener that comes after it changed.
TLogFileState CurrentLogFileState();
