#pragma once

// Small pieces shared by the fuzz targets: a scratch directory that lives as
// long as the process (on tmpfs when there is one, so the many small file
// writes stay cheap), a failure that stops the run with a message, and the
// check that a log holds only the program's own lines.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fuzzsupport {

// Aborts, so libFuzzer keeps the input that broke the expectation.
[[noreturn]] inline void Fail(std::string_view what) {
    std::fprintf(stderr, "fuzz expectation broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void Expect(bool condition, std::string_view what) {
    if (!condition)
        Fail(what);
}

// Whatever a peer or a device sends, the log holds only the program's own
// lines: each starts with the stamp (the clock stands still in a fuzz run),
// except the text that an entry ending in one of continuedAfter puts on a
// line of its own after a tab; no NUL byte and no character that some viewer
// ends a line at. The log is emptied after.
inline void CheckLog(const std::string& path, std::string_view stamp,
                     std::initializer_list<std::string_view> continuedAfter) {
    std::string log;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            log.append(buffer, n);
        std::fclose(f);
    }
    Expect(log.find('\0') == std::string::npos, "NUL byte in the log");
    for (const char* separator : {"\u0085", "\u2028", "\u2029"})
        Expect(log.find(separator) == std::string::npos, "a line or paragraph separator in the log");
    std::string_view previous;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find("\r\n", start);
        Expect(end != std::string::npos, "log line without its line end");
        const std::string_view line(log.data() + start, end - start);
        bool continued = false;
        for (const std::string_view entry : continuedAfter)
            continued = continued || (line.starts_with('\t') && previous.ends_with(entry));
        Expect(line.starts_with(stamp) || continued, "a log line the program did not write");
        Expect(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos,
               "a line break inside a log line");
        previous = line;
        start = end + 2;
    }
    if (FILE* f = std::fopen(path.c_str(), "wb"))
        std::fclose(f);
}

class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix) {
        std::error_code ec;
        const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (shm ? std::string("/dev/shm") : std::string(tmp && *tmp ? tmp : "/tmp")) +
                              "/" + std::string(prefix) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            Fail("cannot create a scratch directory");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The directory with a trailing slash.
    std::string Dir() const { return path_.string() + "/"; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace fuzzsupport
