#include "settings/LogFileUnit.h"

#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "settings/SysOptionUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TLogFile* LogFile = nullptr;

TLogFile::TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

void TLogFile::Write(const std::string& text) {
    if (SysOption && !SysOption->WriteLog)
        return;

    std::lock_guard lock(mutex_);
    // Stamped under the lock so the lines stand in time order.
    const std::string line = platform::FormatLogStamp(platform::Now()) + " " + text + "\r\n";

    // Guest names and rooms are for the owner's eyes only; an existing file
    // keeps the mode it has.
    const int fd = open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // the line is lost; the log never troubles its callers
    // One write() per line, so other processes appending never split it; a
    // short write (disk full) gets the rest in further calls.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void WriteLogLine(const std::string& text) {
    if (LogFile)
        LogFile->Write(text);
}

void WriteLogLine(const std::string& own, std::string_view outside) {
    if (LogFile)
        LogFile->Write(own + platform::EscapeControls(outside));
}
