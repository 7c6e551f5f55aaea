#include "settings/StatusUnit.h"

#include <mutex>
#include <shared_mutex>

namespace {

struct TStatusHub {
    // Shared by publishers, taken alone to change the listener, so a listener
    // is never called after it was replaced.
    std::shared_mutex listenerLock;
    TStatusListener* listener = nullptr;
    std::mutex stateLock;
    TEncoderState state;
    TLogFileState logFileState;
};

TStatusHub& Hub() {
    static TStatusHub hub;
    return hub;
}

// Changes the state; the listener hears only of a real change.
template <class Change> void ChangeEncoderState(Change change) {
    TStatusHub& hub = Hub();
    TEncoderState state;
    {
        std::lock_guard lock(hub.stateLock);
        const TEncoderState before = hub.state;
        change(hub.state);
        if (hub.state.Open == before.Open && hub.state.PortName == before.PortName &&
            hub.state.ErrorText == before.ErrorText)
            return;
        state = hub.state;
    }
    std::shared_lock lock(hub.listenerLock);
    if (hub.listener)
        hub.listener->EncoderStateChanged(state);
}

} // namespace

void SetStatusListener(TStatusListener* listener) {
    std::unique_lock lock(Hub().listenerLock);
    Hub().listener = listener;
}

void PublishEncoderOpened(const std::string& portName) {
    ChangeEncoderState([&](TEncoderState& state) { state = TEncoderState{true, portName, {}}; });
}

void PublishEncoderOpenFailed(const std::string& portName, const std::string& errorText) {
    ChangeEncoderState([&](TEncoderState& state) { state = TEncoderState{false, portName, errorText}; });
}

void PublishEncoderClosed() {
    ChangeEncoderState([](TEncoderState& state) { state = TEncoderState{false, state.PortName, {}}; });
}

void PublishEncoderWorking() {
    ChangeEncoderState([](TEncoderState& state) { state.ErrorText.clear(); });
}

void PublishEncoderFailed(const std::string& errorText) {
    ChangeEncoderState([&](TEncoderState& state) { state.ErrorText = errorText; });
}

TEncoderState CurrentEncoderState() {
    std::lock_guard lock(Hub().stateLock);
    return Hub().state;
}

void PublishLogFileState(const TLogFileState& state) {
    TStatusHub& hub = Hub();
    {
        std::lock_guard lock(hub.stateLock);
        if (hub.logFileState.RefusedLink == state.RefusedLink)
            return;
        hub.logFileState = state;
    }
    std::shared_lock lock(hub.listenerLock);
    if (hub.listener)
        hub.listener->LogFileStateChanged(state);
}

TLogFileState CurrentLogFileState() {
    std::lock_guard lock(Hub().stateLock);
    return Hub().logFileState;
}
