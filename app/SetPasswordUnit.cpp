#include "app/SetPasswordUnit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <termios.h>
#include <unistd.h>

#include "platform/text/TextUtils.h"
#include "settings/PasswordUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

// The terminal without echo while it lives; the line break still shows, so
// the next prompt starts a line of its own.
class TNoEcho {
public:
    explicit TNoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0)
            throw std::runtime_error(std::string("cannot set up the terminal: ") + std::strerror(errno));
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0)
            throw std::runtime_error(std::string("cannot set up the terminal: ") + std::strerror(errno));
    }
    ~TNoEcho() { ::tcsetattr(fd_, TCSANOW, &saved_); }

    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
};

std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        return std::nullopt;
    return line;
}

std::optional<std::string> Ask(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    return ReadLine();
}

// The new password, normalised; throws std::runtime_error when there is none
// or the two entries on a terminal differ.
std::string ReadNewPassword() {
    if (!::isatty(STDIN_FILENO)) {
        const std::optional<std::string> line = ReadLine();
        if (!line)
            throw std::runtime_error("no password on standard input");
        return platform::Trim(*line);
    }
    const TNoEcho quiet(STDIN_FILENO);
    const std::optional<std::string> first = Ask("New administrator password: ");
    if (!first)
        throw std::runtime_error("no password given");
    const std::optional<std::string> second = Ask("The same again: ");
    if (!second || platform::Trim(*first) != platform::Trim(*second))
        throw std::runtime_error("the two entries differ");
    return platform::Trim(*first);
}

} // namespace

int RunSetPassword(const std::string& dataDir) {
    std::string password;
    try {
        password = ReadNewPassword();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "strevan: %s; nothing changed\n", error.what());
        return 1;
    }
    TSysOption settings(dataDir + "Option.ini");
    try {
        settings.Load();
        settings.Password = MakePasswordDigest(password);
        settings.Save();
    } catch (const std::exception& error) {
        // The error names the file.
        std::fprintf(stderr, "strevan: %s\n", error.what());
        return 1;
    }
    std::printf("strevan: the administrator password is saved in %s\n", settings.FileName.c_str());
    return 0;
}
