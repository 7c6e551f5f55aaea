#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "doorlock/CardJournalUnit.h"
#include "settings/LogSinkUnit.h"

namespace platform {
class TDbSession;
}

// Writes the card journal's rows that no answer waits for (a read's) and
// removes the rows older than the days kept, once a day; on a thread and a
// store session of its own, so that neither holds up an encoder or the
// store's work for an issue. A row waits a moment for those behind it, and
// they go in one transaction: a busy encoder costs the store one commit (a
// disk flush) per moment, not one per read. A row that cannot be written is
// logged and lost; so are the rows queued while a write was failing, without
// another wait each, so that a store that hangs costs one time-out, not one
// per row.
// Start-up makes it and hands it to the store.
class TCardJournalWriter {
public:
    // connectionString and timeoutMs as the store's; days: how long rows
    // are kept; log: where its failures go.
    TCardJournalWriter(std::string connectionString, int timeoutMs, int days, TLogSink log);
    // Writes what was queued, then ends.
    ~TCardJournalWriter();
    TCardJournalWriter(const TCardJournalWriter&) = delete;
    TCardJournalWriter& operator=(const TCardJournalWriter&) = delete;

    // Queues the row; it is written after whatever was queued before.
    void Add(TCardJournalEntry entry);
    // Returns once every row queued before is written or logged as lost.
    void Flush();
    // Removes the rows older than the days kept, now and then once a day;
    // returns after the first time. A failure is logged.
    void PruneDaily();

    const int Days;

private:
    using TClock = std::chrono::steady_clock;
    struct TQueued {
        TCardJournalEntry entry;
        TClock::time_point queued;
    };

    // These run on the writer's thread only.
    void WriteSoon();
    void WriteQueued();
    void Prune();
    void ArmDaily();
    platform::TDbSession& Session();

    const std::string connectionString_;
    const int timeoutMs_;
    const TLogSink log_;
    std::unique_ptr<platform::TDbSession> session_;
    // When the last failed write gave up.
    TClock::time_point failed_{};
    bool stopping_ = false;
    std::mutex queueMutex_;
    std::vector<TQueued> queue_; // added, not yet taken by the writer's thread
    asio::thread_pool thread_{1};
    asio::steady_timer daily_;
    asio::steady_timer gather_; // the moment a row waits for those behind it
};
