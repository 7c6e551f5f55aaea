#include "doorlock/CardJournalWriterUnit.h"

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include <asio/post.hpp>

#include "platform/db/DbSession.h"
#include "platform/text/TextUtils.h"

namespace {

constexpr std::chrono::hours OneDay{24};
constexpr std::chrono::milliseconds GatherTime{20};

// The store's reason, then what it meant; nothing of it may end the
// writer's thread.
void Report(const TLogSink& log, const std::exception& error, const std::string& meaning) noexcept {
    try {
        log.Write(std::vector<std::string>{platform::EscapeControls(error.what()), meaning});
    } catch (...) {
        // The log cannot take it either.
    }
}

} // namespace

TCardJournalWriter::TCardJournalWriter(std::string connectionString, int timeoutMs, int days, TLogSink log)
    : Days(days), connectionString_(std::move(connectionString)), timeoutMs_(timeoutMs), log_(std::move(log)),
      daily_(thread_.get_executor()), gather_(thread_.get_executor()) {}

TCardJournalWriter::~TCardJournalWriter() {
    asio::post(thread_, [this] {
        stopping_ = true;
        daily_.cancel();
        gather_.cancel(); // what waits is written now
    });
    thread_.join();
}

platform::TDbSession& TCardJournalWriter::Session() {
    if (session_ && !session_->Usable()) {
        session_.reset();
    }
    if (!session_) {
        session_ = std::make_unique<platform::TDbSession>(connectionString_, timeoutMs_);
    }
    return *session_;
}

void TCardJournalWriter::Add(TCardJournalEntry entry) {
    bool first = false;
    {
        std::lock_guard lock(queueMutex_);
        first = queue_.empty();
        queue_.push_back(TQueued{std::move(entry), TClock::now()});
    }
    // Rows added behind one not yet taken go with it.
    if (first) {
        asio::post(thread_, [this] { WriteSoon(); });
    }
}

void TCardJournalWriter::WriteSoon() {
    if (stopping_) {
        WriteQueued();
        return;
    }
    gather_.expires_after(GatherTime);
    gather_.async_wait([this](const std::error_code& error) {
        // Put off by a later row (its own wait writes), unless ending.
        if (!error || stopping_) {
            WriteQueued();
        }
    });
}

void TCardJournalWriter::WriteQueued() {
    std::vector<TQueued> rows;
    {
        std::lock_guard lock(queueMutex_);
        rows.swap(queue_);
    }
    const auto lost = [](const TQueued& row) {
        return "The card journal did not take the row of a " + row.entry.Operation + "; it is lost.";
    };
    // Those queued before the last failure gave up go without a wait.
    auto first = rows.begin();
    for (; first != rows.end() && first->queued < failed_; ++first) {
        Report(log_, platform::EDatabaseError("The card record store failed a moment ago."), lost(*first));
    }
    if (first == rows.end()) {
        return;
    }
    try {
        platform::TDbSession& session = Session();
        session.Run([&](soci::session& sql) {
            soci::transaction transaction(sql);
            for (auto row = first; row != rows.end(); ++row) {
                InsertCardJournalEntry(sql, session.Kind(), row->entry);
            }
            // Nothing of it may land in a file removed or replaced meanwhile.
            session.CheckUsable();
            transaction.commit();
        });
    } catch (const std::exception& e) {
        failed_ = TClock::now();
        Report(log_, e, lost(*first));
        for (auto row = first + 1; row != rows.end(); ++row) {
            Report(log_, platform::EDatabaseError("The card record store failed a moment ago."), lost(*row));
        }
    }
}

void TCardJournalWriter::Flush() {
    std::promise<void> done;
    asio::post(thread_, [this, &done] {
        WriteQueued();
        done.set_value();
    });
    done.get_future().wait();
}

void TCardJournalWriter::PruneDaily() {
    std::promise<void> done;
    asio::post(thread_, [this, &done] {
        Prune();
        ArmDaily();
        done.set_value();
    });
    done.get_future().wait();
}

void TCardJournalWriter::Prune() {
    const platform::TDateTime before = platform::Now() - Days;
    try {
        platform::TDbSession& session = Session();
        session.Run([&](soci::session& sql) { DeleteCardJournalBefore(sql, session.Kind(), before); });
    } catch (const std::exception& e) {
        Report(log_, e,
               "The card journal's rows older than " + std::to_string(Days) + " days could not be removed.");
    }
}

void TCardJournalWriter::ArmDaily() {
    if (stopping_) {
        return;
    }
    daily_.expires_after(OneDay);
    daily_.async_wait([this](const std::error_code& error) {
        if (error || stopping_) {
            return;
        }
        Prune();
        ArmDaily();
    });
}
