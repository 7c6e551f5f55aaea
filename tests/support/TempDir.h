#pragma once

// A fresh directory under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the object goes.
//
//   testsupport::TempDir dir;
//   std::string ini = dir.File("Option.ini"); // <dir>/Option.ini
//
// The directory is unique per object, so tests can run side by side
// (ctest -j).

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <cerrno>
#include <cstring>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "strevan") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            (base && *base ? std::string(base) : std::string("/tmp")) + "/" + std::string(prefix) + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The directory as text, without a trailing slash.
    std::string Str() const { return path_.string(); }
    // The path of name inside the directory (nothing is created).
    std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
