#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/datetime/DateTime.h"

// What the operator's window hears of every finished request: the listener
// the window starts is handed the window and tells it of each request once
// its answer went out. Requests finish on any thread; the listener must
// only queue what it gets, never wait for its own thread.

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

class TActivityListener {
public:
    virtual ~TActivityListener() = default;
    virtual void RequestFinished(const TRequestActivity& activity) = 0;
};
