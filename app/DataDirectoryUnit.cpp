#include "app/DataDirectoryUnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool MemberOf(gid_t group) {
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (const gid_t member : groups)
            if (member == group)
                return true;
    return false;
}

std::string GroupName(gid_t group) {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(group);
}

// The group to join for a directory this user may not write: the
// directory's, when its members may write it.
std::string GroupToJoin(const struct stat& info) {
    if ((info.st_mode & S_IWGRP) == 0 || MemberOf(info.st_gid))
        return {};
    return GroupName(info.st_gid);
}

} // namespace

TDataDirectoryError::TDataDirectoryError(std::string dir, std::string reason, std::string groupToJoin)
    : std::runtime_error("data directory " + dir + ": " + reason), dir_(std::move(dir)),
      reason_(std::move(reason)), groupToJoin_(std::move(groupToJoin)) {}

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

std::string DataDirectory(const std::string& given, const std::string& installed) {
    const std::string& chosen = given.empty() ? installed : given;
    if (chosen.empty())
        return ProgramDirectory();

    std::error_code error;
    std::string dir = std::filesystem::absolute(chosen, error).lexically_normal().string();
    if (error)
        dir = chosen;

    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        throw TDataDirectoryError(dir, std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        throw TDataDirectoryError(dir, "not a directory");

    // Permission bits tell nothing for root or on a read-only mount: try it.
    const std::string shown = dir;
    if (dir.back() != '/')
        dir += '/';
    std::string probe = dir + ".strevan-write-check-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int failure = errno;
        throw TDataDirectoryError(shown, std::string("cannot write there: ") + std::strerror(failure),
                                  failure == EACCES ? GroupToJoin(info) : std::string());
    }
    ::close(fd);
    ::unlink(name.data());
    return dir;
}
