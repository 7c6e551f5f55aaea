#pragma once

// Small pieces shared by the fuzz targets: a scratch directory that lives as
// long as the process (on tmpfs when there is one, so the many small file
// writes stay cheap), and a failure that stops the run with a message.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
