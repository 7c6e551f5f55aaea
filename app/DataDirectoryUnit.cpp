#include "app/DataDirectoryUnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

std::string ProgramDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::filesystem::filesystem_error("cannot find the program's directory", "/proc/self/exe",
                                                error);
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string DataDirectory(const std::string& given) {
    if (given.empty())
        return ProgramDirectory();

    std::error_code error;
    std::string dir = std::filesystem::absolute(given, error).lexically_normal().string();
    if (error)
        dir = given;
    const std::string quoted = "data directory " + dir;

    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        throw TDataDirectoryError(quoted + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        throw TDataDirectoryError(quoted + ": not a directory");

    // Permission bits tell nothing for root or on a read-only mount: try it.
    if (dir.back() != '/')
        dir += '/';
    std::string probe = dir + ".strevan-write-check-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw TDataDirectoryError(quoted + ": cannot write there: " + std::strerror(errno));
    ::close(fd);
    ::unlink(name.data());
    return dir;
}
