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
    TLogFileState logFileState;
};

TStatusHub& Hub() {
    static TStatusHub hub;
    return hub;
}

} // namespace

void SetStatusListener(TStatusListener* listener) {
    std::unique_lock lock(Hub().listenerLock);
    Hub().listener = listener;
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
