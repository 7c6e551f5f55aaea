#pragma once

// Whole-file helpers for tests: write bytes exactly, read them back.

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace testsupport
