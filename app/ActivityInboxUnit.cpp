#include "app/ActivityInboxUnit.h"

#include <cmath>
#include <utility>

namespace {

int DayOf(platform::TDateTime value) {
    return static_cast<int>(std::floor(value));
}

} // namespace

int TActivityInbox::TRequestCount::Today(platform::TDateTime now) const {
    return DayOf(now) == Day ? Count : 0;
}

TActivityInbox::TActivityInbox(std::size_t capacity) : capacity_(capacity) {
    count_.Day = DayOf(platform::Now());
    SetStatusListener(this);
}

TActivityInbox::~TActivityInbox() {
    // Returns once no publisher is inside this object any more.
    SetStatusListener(nullptr);
}

void TActivityInbox::RequestFinished(const TRequestActivity& activity) {
    // Copied and released outside the lock, which guards only the moves.
    TRequestActivity line = activity;
    TRequestActivity dropped;
    std::lock_guard lock(lock_);
    if (DayOf(line.Time) != count_.Day) {
        count_.Day = DayOf(line.Time);
        count_.Count = 0;
    }
    ++count_.Count;
    count_.Last = line.Time;
    // The newest lines are the ones worth showing.
    if (requests_.size() >= capacity_) {
        dropped = std::move(requests_.front());
        requests_.pop_front();
        ++dropped_;
    }
    requests_.push_back(std::move(line));
}

void TActivityInbox::EncoderStateChanged(const TEncoderState&) {
    // The window shows the latest state when it comes to it.
    std::lock_guard lock(lock_);
    encoderChanged_ = true;
}

void TActivityInbox::LogFileStateChanged(const TLogFileState&) {
    std::lock_guard lock(lock_);
    logFileChanged_ = true;
}

TActivityInbox::TBatch TActivityInbox::Take() {
    TBatch batch;
    std::lock_guard lock(lock_);
    batch.Dropped = std::exchange(dropped_, 0);
    batch.Requests.swap(requests_);
    batch.EncoderChanged = std::exchange(encoderChanged_, false);
    batch.LogFileChanged = std::exchange(logFileChanged_, false);
    return batch;
}

TActivityInbox::TRequestCount TActivityInbox::RequestCount() {
    std::lock_guard lock(lock_);
    return count_;
}
