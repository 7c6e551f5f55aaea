#include "platform/ini/NewFileMode.h"

#include <sys/stat.h>

namespace platform {

mode_t NewFileMode(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    const bool shared = ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0;
    return shared ? 0660 : 0600;
}

} // namespace platform
