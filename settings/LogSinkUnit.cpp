#include "settings/LogSinkUnit.h"

#include "platform/text/TextUtils.h"
#include "settings/LogFileUnit.h"

TLogSink::TLogSink(TLogFile& file, std::string prefix) : file_(&file), prefix_(std::move(prefix)) {}

void TLogSink::Write(const std::string& text) const {
    Write(std::vector<std::string>{text});
}

void TLogSink::Write(const std::string& own, std::string_view outside) const {
    Write(own + platform::EscapeControls(outside));
}

void TLogSink::Write(const std::vector<std::string>& lines) const {
    if (file_ != nullptr && !lines.empty())
        file_->Write(Prefixed(lines));
}

void TLogSink::Write(const TLogEntry& entry) const {
    if (file_ != nullptr && !entry.Lines.empty())
        file_->Write(entry.Time, Prefixed(entry.Lines));
}

void TLogSink::Write(std::vector<TLogEntry> entries) const {
    if (file_ == nullptr || entries.empty())
        return;
    for (TLogEntry& entry : entries)
        entry.Lines = Prefixed(entry.Lines);
    file_->Write(entries);
}

std::vector<std::string> TLogSink::Prefixed(const std::vector<std::string>& lines) const {
    if (prefix_.empty())
        return lines;
    std::vector<std::string> prefixed;
    prefixed.reserve(lines.size());
    for (const std::string& line : lines)
        prefixed.push_back(prefix_ + line);
    return prefixed;
}
