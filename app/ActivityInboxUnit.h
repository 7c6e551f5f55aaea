#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <variant>

#include <QObject>

#include "settings/ActivityUnit.h"

// Takes the core's activity on any thread and hands it to the main thread:
// a publisher only queues and, for the first item, posts one call to drain;
// it never waits for the window. Listens from creation to destruction.
class TActivityInbox final : public QObject, public TActivityListener {
    Q_OBJECT

public:
    using TItem = std::variant<TRequestActivity, TEncoderState, TLogFileState>;
    using TSink = std::function<void(const TItem& item)>;

    // sink runs on the thread that owns the inbox, for each item in order.
    explicit TActivityInbox(TSink sink, QObject* owner = nullptr);
    ~TActivityInbox() override;

    void RequestFinished(const TRequestActivity& activity) override;
    void EncoderStateChanged(const TEncoderState& state) override;
    void LogFileStateChanged(const TLogFileState& state) override;

    // Hands over everything queued so far, now.
    void Drain();

private:
    void Queue(TItem item);

    TSink sink_;
    std::mutex lock_;
    std::deque<TItem> items_;
};
