#include "settings/LogFileUnit.h"

#include "platform/datetime/DateTime.h"
#include "platform/ini/NewFileMode.h"
#include "settings/StatusUnit.h"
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

// The entry with a tab after each of its line breaks (CR LF, LF, or a CR
// alone, which some viewers end a line at too): whatever an entry holds,
// only the stamp starts a line.
std::string Indented(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            out += '\t';
    }
    return out;
}

// The entry's lines under the stamp, each ending CR LF, and their echo.
void Format(const std::string& stamp, const std::vector<std::string>& texts, bool echoed, std::string& lines,
            std::string& echo) {
    for (const std::string& text : texts) {
        const std::string entry = Indented(text);
        lines += stamp + entry + "\r\n";
        if (echoed)
            echo += entry + "\n";
    }
}

std::string Stamp(platform::TDateTime at) {
    return platform::FormatLogStamp(at) + " ";
}

} // namespace

TLogFile::TLogFile(std::string fileName, bool echoToStandardError, const TSysOption* settings)
    : FileName(std::move(fileName)), EchoToStandardError(echoToStandardError), settings_(settings),
      createMode_(platform::NewFileMode(FileName)) {}

TLogFile::~TLogFile() {
    if (fd_ >= 0)
        close(fd_);
}

bool TLogFile::On() const {
    return !settings_ || settings_->WriteLog;
}

void TLogFile::Write(const std::string& text) {
    Write(std::vector<std::string>{text});
}

void TLogFile::Write(const std::vector<std::string>& texts) {
    if (texts.empty() || !On())
        return;
    std::lock_guard lock(mutex_);
    // Stamped under the lock so the lines stand in time order, unless they
    // carry the moment they were made.
    std::string lines, echo;
    Format(Stamp(platform::Now()), texts, EchoToStandardError, lines, echo);
    Append(lines, echo);
}

void TLogFile::Write(platform::TDateTime stamp, const std::vector<std::string>& texts) {
    Write(std::vector<TLogEntry>{TLogEntry{stamp, texts}});
}

void TLogFile::Write(const std::vector<TLogEntry>& entries) {
    if (!On())
        return;
    std::string lines, echo;
    for (const TLogEntry& entry : entries)
        Format(Stamp(entry.Time), entry.Lines, EchoToStandardError, lines, echo);
    if (lines.empty())
        return;
    std::lock_guard lock(mutex_);
    Append(lines, echo);
}

void TLogFile::Append(const std::string& lines, const std::string& echo) {
    if (EchoToStandardError)
        WriteAll(STDERR_FILENO, echo);
    const bool linkBefore = linkFound_;
    const int fd = File();
    if (fd >= 0)
        WriteAll(fd, lines);
    // Otherwise the lines are lost; the log never troubles its callers, but
    // a link planted in its place is for the operator to know. Told under
    // the lock, so a link found and a file begun again arrive in order.
    if (linkFound_ != linkBefore) {
        if (linkFound_)
            WriteAll(STDERR_FILENO,
                     "The log file " + FileName + " is a symbolic link; no line is written through it.\n");
        PublishLogFileState(TLogFileState{linkFound_ ? FileName : std::string()});
    }
}

int TLogFile::File() {
    if (fd_ >= 0) {
        // The name must still lead to the open file, as a watched log's
        // handler checks: one moved, deleted or replaced meanwhile is left
        // and the lines go where the name says.
        struct stat named {};
        if (lstat(FileName.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
            return fd_;
        close(fd_);
        fd_ = -1;
    }
    // Guest names and rooms are not for every user of the machine; an
    // existing file keeps the mode it has. A link in the log's place (anyone
    // of the data directory's group can make one) would take the lines,
    // with a peer's text in them, into a file of its choosing.
    fd_ = open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, createMode_);
    linkFound_ = fd_ < 0 && errno == ELOOP;
    struct stat opened {};
    if (fd_ >= 0 && fstat(fd_, &opened) == 0) {
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
    } else {
        device_ = inode_ = 0; // the next line opens it again
    }
    return fd_;
}
