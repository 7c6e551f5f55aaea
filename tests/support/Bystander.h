#pragma once

// A program started by the test process that lingers until the object goes:
// it keeps whatever descriptors it inherited. Tests start one while they hold
// a port or socket to show that nothing of it leaks into started programs.
//
//   testsupport::Bystander bystander; // started now, killed at scope end

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

class Bystander {
public:
    Bystander() {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        const int rc = ::posix_spawn(&pid_, program, nullptr, nullptr, argv, environ);
        if (rc != 0)
            throw std::runtime_error(std::string("cannot start /bin/sleep: ") + std::strerror(rc));
    }
    ~Bystander() {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace testsupport
