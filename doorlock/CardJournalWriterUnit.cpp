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
      daily_(thread_.get_executor()) {}

TCardJournalWriter::~TCardJournalWriter() {
    asio::post(thread_, [this] {
        stopping_ = true;
        daily_.cancel();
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
    asio::post(thread_, [this, entry = std::move(entry), queued = TClock::now()] { Write(entry, queued); });
}

void TCardJournalWriter::Write(const TCardJournalEntry& entry, TClock::time_point queued) {
    const std::string lost =
        "The card journal did not take the row of a " + entry.Operation + "; it is lost.";
    if (queued < failed_) {
        Report(log_, platform::EDatabaseError("The card record store failed a moment ago."), lost);
        return;
    }
    try {
        platform::TDbSession& session = Session();
        session.Run([&](soci::session& sql) {
            soci::transaction transaction(sql);
            InsertCardJournalEntry(sql, session.Kind(), entry);
            // Nothing of it may land in a file removed or replaced meanwhile.
            session.CheckUsable();
            transaction.commit();
        });
    } catch (const std::exception& e) {
        failed_ = TClock::now();
        Report(log_, e, lost);
    }
}

void TCardJournalWriter::Flush() {
    std::promise<void> done;
    asio::post(thread_, [&done] { done.set_value(); });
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
