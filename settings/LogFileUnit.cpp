#include "settings/LogFileUnit.h"

#include "platform/datetime/DateTime.h"
#include "platform/ini/NewFileMode.h"
#include "platform/text/TextUtils.h"
#include "settings/SysOptionUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TLogFile* LogFile = nullptr;

namespace {

// One write() per line where it fits, so lines of several writers never
// split; a short write (disk full) gets the rest in further calls.
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

} // namespace

TLogFile::TLogFile(std::string fileName, bool echoToStandardError)
    : FileName(std::move(fileName)), EchoToStandardError(echoToStandardError),
      createMode_(platform::NewFileMode(FileName)) {}

void TLogFile::Write(const std::string& text) {
    if (SysOption && !SysOption->WriteLog)
        return;

    std::lock_guard lock(mutex_);
    // Stamped under the lock so the lines stand in time order.
    const std::string line = platform::FormatLogStamp(platform::Now()) + " " + text + "\r\n";

    if (EchoToStandardError)
        WriteAll(STDERR_FILENO, text + "\n");

    // Guest names and rooms are not for every user of the machine; an
    // existing file keeps the mode it has.
    const int fd = open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, createMode_);
    if (fd < 0)
        return; // the line is lost; the log never troubles its callers
    WriteAll(fd, line);
    close(fd);
}

namespace {
thread_local TDeferredLogLines* DeferredLines = nullptr;
} // namespace

TDeferredLogLines::TDeferredLogLines() : outer_(DeferredLines) {
    DeferredLines = this;
}

TDeferredLogLines::~TDeferredLogLines() {
    DeferredLines = outer_;
    // An outer scope keeps them on; the outermost writes them.
    for (const auto& line : lines_) {
        try {
            WriteLogLine(line);
        } catch (...) {
            // The log never troubles its callers.
        }
    }
}

void WriteLogLine(const std::string& text) {
    if (DeferredLines != nullptr) {
        DeferredLines->lines_.push_back(text);
        return;
    }
    if (LogFile)
        LogFile->Write(text);
}

void WriteLogLine(const std::string& own, std::string_view outside) {
    WriteLogLine(own + platform::EscapeControls(outside));
}
