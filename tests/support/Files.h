#pragma once

// Whole-file helpers for tests: write bytes exactly, read them back.

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace testsupport {

// Replaces the file's content; false when it cannot be written.
inline bool PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// The file's bytes; "" when it cannot be read.
inline std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The permission bits of a file; 0xFFFF when it cannot be examined.
inline unsigned FileMode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

} // namespace testsupport
