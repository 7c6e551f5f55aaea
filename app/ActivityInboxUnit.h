#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/datetime/DateTime.h"
#include "request/ActivityUnit.h"
#include "settings/StatusUnit.h"

// Keeps the core's activity for the window, taken on any thread: at most
// capacity request lines, the oldest dropped (and counted) beyond that, so
// a publisher only takes a short lock and the memory stays bounded however
// far the window falls behind. The window takes what gathered in batches on
// its own timer. Listens from creation to destruction.
class TActivityInbox final : public TActivityListener, public TStatusListener {
public:
    // The requests finished on the day of the latest one, dropped lines
    // included.
    struct TRequestCount {
        int Day = 0; // days since 1899-12-30
        int Count = 0;
        platform::TDateTime Last = 0; // 0 before the first request

        // The count when now is on Day, else 0.
        int Today(platform::TDateTime now) const;
    };

    // What gathered since the last take.
    struct TBatch {
        // Lines dropped for want of room, all older than Requests.
        int64_t Dropped = 0;
        std::deque<TRequestActivity> Requests; // in the order they came
        bool EncoderChanged = false;
        bool LogFileChanged = false;
    };

    // Keeps up to capacity lines (at least 1); counts from today.
    explicit TActivityInbox(std::size_t capacity);
    ~TActivityInbox() override;

    TActivityInbox(const TActivityInbox&) = delete;
    TActivityInbox& operator=(const TActivityInbox&) = delete;

    void RequestFinished(const TRequestActivity& activity) override;
    void EncoderStateChanged(const TEncoderState& state) override;
    void LogFileStateChanged(const TLogFileState& state) override;

    // Everything gathered since the last take; none is left.
    TBatch Take();
    TRequestCount RequestCount();

private:
    const std::size_t capacity_;
    std::mutex lock_;
    std::deque<TRequestActivity> requests_;
    int64_t dropped_ = 0;
    bool encoderChanged_ = false;
    bool logFileChanged_ = false;
    TRequestCount count_;
};
