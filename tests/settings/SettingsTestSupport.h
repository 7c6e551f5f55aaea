#pragma once

#include "support/Files.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace settingstest {

using testsupport::GetFile;
using testsupport::PutFile;

// A way to make a file unwritable; gives the file's path inside the directory.
struct Unwritable {
    const char* what;
    bool needsNonRoot; // the root user ignores permission bits
    std::function<std::string(const testsupport::TempDir&, const std::string& content)> prepare;
};

inline std::vector<Unwritable> UnwritableCases() {
    namespace fs = std::filesystem;
    return {
        {"read-only file", true,
         [](const testsupport::TempDir& d, const std::string& content) {
             const std::string p = d.File("ro.file");
             PutFile(p, content);
             chmod(p.c_str(), 0444);
             return p;
         }},
        {"read-only directory", true,
         [](const testsupport::TempDir& d, const std::string& content) {
             fs::create_directory(d.File("locked"));
             const std::string p = d.File("locked/the.file");
             PutFile(p, content);
             chmod(d.File("locked").c_str(), 0555);
             return p;
         }},
        {"missing directory", false,
         [](const testsupport::TempDir& d, const std::string&) { return d.File("missing/the.file"); }},
        {"directory in place of the file", false,
         [](const testsupport::TempDir& d, const std::string&) {
             fs::create_directory(d.File("the.file"));
             return d.File("the.file");
         }},
    };
}

inline bool IsRoot() {
    return geteuid() == 0;
}

// Lets the temporary directory be removed after a read-only case.
inline void Unlock(const testsupport::TempDir& d) {
    chmod(d.File("locked").c_str(), 0755);
}

} // namespace settingstest
