#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/datetime/DateTime.h"

class TSysOption;

// Lines that go to the log in one write, under the stamp of the moment they
// were made.
struct TLogEntry {
    platform::TDateTime Time = 0;
    std::vector<std::string> Lines;
};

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
    // time stamp (a service manager's journal stamps it). settings: whose
    // WriteLog switches the log on and off; none: always on.
    explicit TLogFile(std::string fileName, bool echoToStandardError = false,
                      const TSysOption* settings = nullptr);
    ~TLogFile();

    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Nothing is written while the settings' WriteLog is false; input/output
    // failures lose the line silently.
    void Write(const std::string& text);
    // Several lines with one stamp, in one write.
    void Write(const std::vector<std::string>& texts);
    // The same under the stamp of the moment they were made.
    void Write(platform::TDateTime stamp, const std::vector<std::string>& texts);
    // Entries in order, each under its own stamp, in one write.
    void Write(const std::vector<TLogEntry>& entries);

    const std::string FileName;
    const bool EchoToStandardError;

private:
    // The open file, opened again when the name no longer leads to it; -1
    // when it cannot be. Sets linkFound_ when a link stands in its place.
    int File();
    bool On() const;
    // Appends the formatted lines (and their echo); under the lock.
    void Append(const std::string& lines, const std::string& echo);

    const TSysOption* const settings_;
    std::mutex mutex_;
    const mode_t createMode_; // for a file that does not exist yet
    int fd_ = -1;
    dev_t device_ = 0; // of the open file
    ino_t inode_ = 0;
    bool linkFound_ = false; // said once, until the log is written again
};

// The process-wide log, for the windows; set by start-up. Requests and
// dialogs get theirs handed to them.
extern TLogFile* LogFile;
