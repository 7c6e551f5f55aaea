#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "request/ActivityUnit.h"
#include "settings/LogSinkUnit.h"

// What one request came to, as its kind's handler gives it back: the
// request cycle sends the answer, applies the request's say on keeping
// connections open, writes the log entries and tells the window.
struct THandlerResult {
    // The answer text without its NUL byte; none: nothing is sent.
    std::optional<std::string> Answer;
    // A door-lock issue's twelfth child: whether connections stay open from
    // now on; none: as they were.
    std::optional<bool> KeepConnectionOpen;
    // The request's line for the window; the cycle adds the time and the peer.
    TRequestActivity Activity;
    // The handler's log entries in order, each one write; an error that
    // ended the request is the last.
    std::vector<TLogEntry> Log;
    // Once the answer's write ended: a failed write as a line of its own
    // when set, then the closing lines in one write.
    bool LogsWriteError = false;
    std::vector<std::string> ClosingLines;

    // A log entry stamped now: the program's own text, then text from
    // outside with its control characters escaped.
    void AddLog(const std::string& own, std::string_view outside = {}) {
        Log.push_back(TLogEntry{platform::Now(), {own + platform::EscapeControls(outside)}});
    }
    // Lines as one entry stamped now; none: no entry.
    void AddLog(const std::vector<std::string>& lines) {
        if (!lines.empty())
            Log.push_back(TLogEntry{platform::Now(), lines});
    }
};
