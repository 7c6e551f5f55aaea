#pragma once

// The card journal (T_CardJournal): one row for every card operation, from
// every interface and desk, with who asked for it and what became of it.
// The statements here run inside a caller's session and transaction; the
// store, clientdb and the windows share them.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "platform/db/DbSession.h"

struct TCardJournalEntry {
    platform::TDateTime OperationTime = 0;
    std::string Workstation;           // the desk
    std::string Encoder;               // the encoder's name at the desk
    std::string Interface;             // "XML", "FIAS" or "Test"
    std::string Peer;                  // the peer's address and port; empty from the test dialog
    std::string Operation;             // "New", "Copy", "Read" or "Erase"
    std::string RoomNo;                // empty when the operation names no room
    std::string CardNo;                // in decimal, "0" when no card was written or read
    platform::TDateTime CardStart = 0; // 0: none
    platform::TDateTime CardEnd = 0;   // 0: none
    std::string GuestName;
    std::string ResultCode; // "200" or "500", as answered
    std::string Reason;     // why it failed; empty when it did not
};

enum class TCardJournalResult { Any, Succeeded, Failed };

// Which rows to show; an empty or zero field takes every row.
struct TCardJournalFilter {
    std::string RoomNo;
    platform::TDateTime From = 0;   // at or after
    platform::TDateTime Before = 0; // before
    std::string Operation;
    TCardJournalResult Result = TCardJournalResult::Any;
    int Limit = 0; // the newest rows only
};

// Adds the row in the session's transaction, its text as UTF-8. SOCI's
// errors propagate: run it through platform::TDbSession::Run.
void InsertCardJournalEntry(soci::session& sql, platform::TDbSession::TKind kind,
                            const TCardJournalEntry& entry);

// Removes the rows older than before; how many went.
long long DeleteCardJournalBefore(soci::session& sql, platform::TDbSession::TKind kind,
                                  platform::TDateTime before);

// The rows the filter takes, newest first.
std::vector<TCardJournalEntry> SelectCardJournal(soci::session& sql, platform::TDbSession::TKind kind,
                                                 const TCardJournalFilter& filter);
