#include "settings/ActivityUnit.h"

#include <mutex>
#include <shared_mutex>

namespace {

struct TActivityHub {
    // Shared by publishers, taken alone to change the listener, so a listener
    // is never called after it was replaced.
    std::shared_mutex listenerLock;
    TActivityListener* listener = nullptr;
    std::mutex stateLock;
    TLogFileState logFileState;
};

TActivityHub& Hub() {
    static TActivityHub hub;
    return hub;
}

} // namespace

void SetActivityListener(TActivityListener* listener) {
    std::unique_lock lock(Hub().listenerLock);
    Hub().listener = listener;
}

bool ActivityListened() {
    std::shared_lock lock(Hub().listenerLock);
    return Hub().listener != nullptr;
}

void PublishRequestActivity(const TRequestActivity& activity) {
    std::shared_lock lock(Hub().listenerLock);
    if (Hub().listener)
        Hub().listener->RequestFinished(activity);
}

void PublishLogFileState(const TLogFileState& state) {
    TActivityHub& hub = Hub();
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
