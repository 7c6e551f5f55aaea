#include "settings/LogFileUnit.h"

#include "platform/datetime/DateTime.h"
#include "platform/ini/NewFileMode.h"
#include "platform/text/TextUtils.h"
#include "settings/SysOptionUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

TLogFile::~TLogFile() {
    if (fd_ >= 0)
        close(fd_);
}

void TLogFile::Write(const std::string& text) {
    Write(std::vector<std::string>{text});
}

void TLogFile::Write(const std::vector<std::string>& texts) {
    if (texts.empty() || (SysOption && !SysOption->WriteLog))
        return;

    std::lock_guard lock(mutex_);
    // Stamped under the lock so the lines stand in time order.
    const std::string stamp = platform::FormatLogStamp(platform::Now()) + " ";
    std::string lines;
    std::string echo;
    for (const std::string& text : texts) {
        lines += stamp + text + "\r\n";
        if (EchoToStandardError)
            echo += text + "\n";
    }
    if (EchoToStandardError)
        WriteAll(STDERR_FILENO, echo);
    const int fd = File();
    if (fd >= 0)
        WriteAll(fd, lines);
    // Otherwise the lines are lost; the log never troubles its callers.
}

int TLogFile::File() {
    if (fd_ >= 0) {
        struct stat st;
        if (fstat(fd_, &st) == 0 && st.st_nlink > 0)
            return fd_;
        close(fd_); // deleted: the lines go to a new file, not into the void
        fd_ = -1;
    }
    // Guest names and rooms are not for every user of the machine; an
    // existing file keeps the mode it has.
    fd_ = open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, createMode_);
    return fd_;
}

void WriteLogLine(const std::string& text) {
    if (LogFile)
        LogFile->Write(text);
}

void WriteLogLines(const std::vector<std::string>& lines) {
    if (LogFile && !lines.empty())
        LogFile->Write(lines);
}

void WriteLogLine(const std::string& own, std::string_view outside) {
    WriteLogLine(own + platform::EscapeControls(outside));
}
