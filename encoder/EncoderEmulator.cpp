// encoder-emulator: plays a card encoder on a pseudo-terminal. The card is a
// file (see PROTOCOL.md); the link is the port name for the library.
//
//   encoder-emulator --link PATH --card FILE [--delay-ms N] [--silent]
//                    [--drop-card-during-write] [--corrupt-writes] [--noise]

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "BuildConfig.h"
#include "EncoderEmulatorCore.h"

namespace {

using namespace encoder::emulator;

void Usage(std::ostream& out) {
    out << "usage: encoder-emulator --link PATH --card FILE [--delay-ms N] [--silent]\n"
           "                        [--drop-card-during-write] [--corrupt-writes] [--noise]\n"
           "       encoder-emulator --help | --version\n"
           "Plays a card encoder on a pseudo-terminal, makes PATH a link to it and prints\n"
           "\"ready PATH\" once it serves. The card is on the encoder while FILE exists.\n";
}

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--link" && hasValue) {
            o.Link = argv[++i];
        } else if (arg == "--card" && hasValue) {
            o.Card = argv[++i];
        } else if (arg == "--delay-ms" && hasValue) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 60000)
                return std::nullopt;
            o.DelayMs = static_cast<int>(v);
        } else if (arg == "--silent") {
            o.Silent = true;
        } else if (arg == "--drop-card-during-write") {
            o.DropCardDuringWrite = true;
        } else if (arg == "--corrupt-writes") {
            o.CorruptWrites = true;
        } else if (arg == "--noise") {
            o.Noise = true;
        } else {
            return std::nullopt;
        }
    }
    if (o.Link.empty() || o.Card.empty())
        return std::nullopt;
    return o;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Points link at target, replacing an earlier link but nothing else.
bool MakeLink(const std::string& target, const std::string& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::cerr << "encoder-emulator: " << link << " exists and is not a link\n";
        return false;
    }
    const std::string temp = link + ".new" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        std::cerr << "encoder-emulator: cannot make link " << link << ": " << std::strerror(errno) << "\n";
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the link unless it was pointed elsewhere meanwhile.
void RemoveLink(const std::string& target, const std::string& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == target)
        ::unlink(link.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        Usage(std::cout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "encoder-emulator " << buildconfig::Version << '\n';
        return 0;
    }
    const auto options = ParseArguments(argc, argv);
    if (!options) {
        Usage(std::cerr);
        return 2;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    Fd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC));

    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char slaveName[256] = {};
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0 ||
        ::ptsname_r(master.Get(), slaveName, sizeof slaveName) != 0 || signals.Get() < 0) {
        std::cerr << "encoder-emulator: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    // Our own descriptor on the terminal keeps the line up while no client
    // has it open, so a client closing the port never ends the emulator.
    Fd slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.Get() < 0 || !MakeRaw(slave.Get())) {
        std::cerr << "encoder-emulator: cannot set up " << slaveName << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
    if (!MakeLink(slaveName, options->Link))
        return 1;

    std::cout << "ready " << options->Link << std::endl;
    Emulator(*options, master.Get(), signals.Get()).Run();
    RemoveLink(slaveName, options->Link);
    return 0;
}
