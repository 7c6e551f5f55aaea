#pragma once

// Whole-file helpers for tests: write bytes exactly, read them back.

#include <fstream>
#include <sstream>
#include <string>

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

} // namespace testsupport
