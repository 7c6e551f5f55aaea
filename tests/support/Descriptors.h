#pragma once

// The descriptors of this process that a program it starts would inherit
// (those without close-on-exec). Compare before and after an action to
// show that the action leaves none behind.
//
//   const auto before = testsupport::InheritableDescriptors();
//   ... open a port, accept a connection ...
//   EXPECT_EQ(testsupport::InheritableDescriptors(), before);

#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>

namespace testsupport {

inline std::set<int> InheritableDescriptors() {
    std::set<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            found.insert(fd);
    }
    return found;
}

} // namespace testsupport
