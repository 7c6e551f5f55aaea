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

#include "EncoderProtocol.h"

namespace {

using namespace encoder::protocol;

constexpr size_t CardSize = SectorCount * BlockSize;

struct Options {
    std::string Link;
    std::string Card;
    int DelayMs = 0;
    bool Silent = false;
    bool DropCardDuringWrite = false;
    bool CorruptWrites = false;
    bool Noise = false;
};

void Usage() {
    std::cerr << "usage: encoder-emulator --link PATH --card FILE [--delay-ms N] [--silent]\n"
                 "                        [--drop-card-during-write] [--corrupt-writes] [--noise]\n";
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

// The card on the encoder: present while the file exists.
class CardFile {
public:
    explicit CardFile(std::string path) : path_(std::move(path)) {}

    Status Load(std::string& image) const {
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return Exists() ? Status::CardFault : Status::NoCard;
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad() || image.size() > CardSize)
            return Status::CardFault;
        image.resize(CardSize, '\0');
        return Status::Ok;
    }

    // Replaces the file in one step, so a stopped emulator never leaves a
    // half-written card.
    Status Store(const std::string& image) const {
        const std::string temp = path_ + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(image.data(), static_cast<std::streamsize>(image.size()));
            if (!out.flush()) {
                ::unlink(temp.c_str());
                return Status::CardFault;
            }
        }
        if (!Exists()) {
            ::unlink(temp.c_str());
            return Status::CardRemoved;
        }
        if (::rename(temp.c_str(), path_.c_str()) != 0) {
            ::unlink(temp.c_str());
            return Status::CardFault;
        }
        return Status::Ok;
    }

    // The card leaves the encoder; what is on it stays in FILE.removed.
    void Remove() const { ::rename(path_.c_str(), (path_ + ".removed").c_str()); }

private:
    bool Exists() const {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0;
    }

    std::string path_;
};

class Emulator {
public:
    Emulator(const Options& options, int master, int signals)
        : options_(options), card_(options.Card), master_(master), signals_(signals) {}

    // Serves until SIGINT or SIGTERM.
    void Run() {
        FrameDecoder decoder;
        uint8_t buffer[512];
        while (!stopping_) {
            pollfd p[2] = {{master_, POLLIN, 0}, {signals_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents & POLLIN) {
                return;
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                // No client side open; wait for the next one.
                Wait(10);
                continue;
            }
            for (ssize_t i = 0; i < n && !stopping_; ++i)
                if (decoder.Feed(buffer[i]))
                    Serve(decoder.Current());
        }
    }

private:
    void Serve(const Frame& request) {
        if (options_.Silent)
            return;
        const std::vector<uint8_t> reply = Handle(request);
        if (stopping_)
            return;
        if (options_.Noise)
            SendNoise(request);
        Send(EncodeFrame(request.Seq, request.Cmd | ReplyBit, reply));
    }

    std::vector<uint8_t> Handle(const Frame& request) {
        const auto& data = request.Data;
        auto status = [](Status s) { return std::vector<uint8_t>{static_cast<uint8_t>(s)}; };
        switch (request.Cmd) {
        case CmdHello:
            return {static_cast<uint8_t>(Status::Ok), ProtocolVersion};
        case CmdReadSector: {
            if (data.size() != 1)
                return status(Status::BadRequest);
            if (data[0] >= SectorCount)
                return status(Status::BadSector);
            Wait(options_.DelayMs);
            std::string image;
            const Status s = card_.Load(image);
            if (s != Status::Ok)
                return status(s);
            std::vector<uint8_t> reply = status(Status::Ok);
            const size_t at = data[0] * BlockSize;
            reply.insert(reply.end(), image.begin() + static_cast<long>(at),
                         image.begin() + static_cast<long>(at + BlockSize));
            return reply;
        }
        case CmdWriteSector:
        case CmdEraseSector: {
            const bool write = request.Cmd == CmdWriteSector;
            if (data.size() != (write ? 1 + BlockSize : 1))
                return status(Status::BadRequest);
            if (data[0] >= SectorCount)
                return status(Status::BadSector);
            Wait(options_.DelayMs);
            std::string image;
            const Status s = card_.Load(image);
            if (s != Status::Ok)
                return status(s);
            Block block{};
            if (write)
                std::copy(data.begin() + 1, data.end(), block.begin());
            return status(StoreBlock(image, data[0], block));
        }
        default:
            return status(Status::BadRequest);
        }
    }

    Status StoreBlock(std::string& image, size_t sector, Block block) {
        size_t count = BlockSize;
        if (options_.DropCardDuringWrite)
            count = BlockSize / 2;
        else if (options_.CorruptWrites)
            block[4] ^= 0x01;
        std::copy(block.begin(), block.begin() + static_cast<long>(count),
                  image.begin() + static_cast<long>(sector * BlockSize));
        const Status stored = card_.Store(image);
        if (options_.DropCardDuringWrite) {
            card_.Remove();
            return Status::CardRemoved;
        }
        return stored;
    }

    // Bytes a noisy line might carry: junk, an unfinished frame, a frame
    // with a bad checksum and a well-formed answer to an earlier command.
    void SendNoise(const Frame& request) {
        const uint8_t answer = request.Cmd | ReplyBit;
        std::vector<uint8_t> noise{
            0xFF, 0x00, ETX, 0x41, DLE, 0x7E, STX, request.Seq, answer, 1, static_cast<uint8_t>(Status::Ok),
            0x12, 0x34, ETX, STX,  0x55};
        Send(noise);
        const uint8_t stale[] = {static_cast<uint8_t>(Status::NoCard)};
        Send(EncodeFrame(static_cast<uint8_t>(request.Seq - 1), answer, stale, sizeof stale));
        const uint8_t junk[] = {0x00, STX, 0x01};
        Send(std::vector<uint8_t>(junk, junk + sizeof junk));
    }

    void Send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return;
            // Nobody reads the line: the answer is lost, as on a real wire.
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return;
        }
    }

    // Sleeps, but wakes for a stop signal.
    void Wait(int ms) {
        if (ms <= 0)
            return;
        pollfd p{signals_, POLLIN, 0};
        if (::poll(&p, 1, ms) > 0)
            stopping_ = true;
    }

    Options options_;
    CardFile card_;
    int master_;
    int signals_;
    bool stopping_ = false;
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
    const auto options = ParseArguments(argc, argv);
    if (!options) {
        Usage();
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
