#include "app/ActivityInboxUnit.h"

#include <utility>

TActivityInbox::TActivityInbox(TSink sink, QObject* owner) : QObject(owner), sink_(std::move(sink)) {
    SetActivityListener(this);
}

TActivityInbox::~TActivityInbox() {
    // Returns once no publisher is inside Queue any more.
    SetActivityListener(nullptr);
}

void TActivityInbox::RequestFinished(const TRequestActivity& activity) {
    Queue(activity);
}

void TActivityInbox::EncoderStateChanged(const TEncoderState& state) {
    Queue(state);
}

void TActivityInbox::LogFileStateChanged(const TLogFileState& state) {
    Queue(state);
}

void TActivityInbox::Queue(TItem item) {
    bool first = false;
    {
        std::lock_guard lock(lock_);
        first = items_.empty();
        items_.push_back(std::move(item));
    }
    // One posted call drains whatever gathered until it runs.
    if (first)
        QMetaObject::invokeMethod(this, &TActivityInbox::Drain, Qt::QueuedConnection);
}

void TActivityInbox::Drain() {
    std::deque<TItem> items;
    {
        std::lock_guard lock(lock_);
        items.swap(items_);
    }
    for (const TItem& item : items)
        sink_(item);
}
