#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// The daily log beside the program. Each Write appends time-stamped lines,
// in the file when it returns; lines from several threads never mix. Every
// further line of an entry starts with a tab, so only the program's stamp
// starts a line. The file stays open between writes; a log moved or deleted
// meanwhile is begun anew by the next line. A symbolic link in its place is
// never written through: that is said once on standard error and to the
// operator's window, and the lines are lost until the link is gone.
class TLogFile {
public:
    // echoToStandardError: each line also goes to standard error, without the
    // time stamp (a service manager's journal stamps it).
    explicit TLogFile(std::string fileName, bool echoToStandardError = false);
    ~TLogFile();

    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Nothing is written while SysOption->WriteLog is false; input/output
    // failures lose the line silently.
    void Write(const std::string& text);
    // Several lines with one stamp, in one write.
    void Write(const std::vector<std::string>& texts);

    const std::string FileName;
    const bool EchoToStandardError;

private:
    // The open file, opened again when the name no longer leads to it; -1
    // when it cannot be. Sets linkFound_ when a link stands in its place.
    int File();

    std::mutex mutex_;
    const mode_t createMode_; // for a file that does not exist yet
    int fd_ = -1;
    bool linkFound_ = false; // said once, until the log is written again
};

// The process-wide log; set by start-up. Callers test it for null.
extern TLogFile* LogFile;

// Writes through LogFile when it is set (tests may run without one).
void WriteLogLine(const std::string& text);

// The program's own text, then text from outside (a request, a peer's or a
// library's data) with its control characters escaped: the outside part can
// never start a line that looks like one of the program's own.
void WriteLogLine(const std::string& own, std::string_view outside);

// Lines of one operation, written through LogFile in one write with one
// stamp.
void WriteLogLines(const std::vector<std::string>& lines);
