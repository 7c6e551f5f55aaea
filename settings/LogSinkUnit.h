#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/DateTime.h"
#include "settings/LogFileUnit.h"

// Where a listener, a dialog or a start-up step writes its lines: the log,
// each line beginning with the sink's prefix (empty, or one encoder's name
// where several share the log). Without a log nothing is written. Cheap to
// copy; the log must outlive every copy.
class TLogSink {
public:
    TLogSink() = default;
    explicit TLogSink(TLogFile& file, std::string prefix = {});

    // One line, stamped now.
    void Write(const std::string& text) const;
    // The program's own text, then text from outside (a request, a peer's or
    // a library's data) with its control characters escaped: the outside
    // part can never start a line that looks like one of the program's own.
    void Write(const std::string& own, std::string_view outside) const;
    // Lines of one operation in one write with one stamp, now; none: nothing.
    void Write(const std::vector<std::string>& lines) const;
    void Write(const TLogEntry& entry) const;
    // Entries in order, each under its own stamp, in one write.
    void Write(std::vector<TLogEntry> entries) const;

    TLogFile* File() const { return file_; }
    const std::string& Prefix() const { return prefix_; }

private:
    std::vector<std::string> Prefixed(const std::vector<std::string>& lines) const;

    TLogFile* file_ = nullptr;
    std::string prefix_;
};
