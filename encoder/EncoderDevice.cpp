#include "EncoderDevice.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "EncoderError.h"

namespace encoder {

namespace {

using namespace protocol;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

[[noreturn]] void ThrowForStatus(uint8_t status) {
    switch (static_cast<Status>(status)) {
    case Status::NoCard:
        throw EncoderError(ErrNoCard);
    case Status::CardRemoved:
        throw EncoderError(ErrCardRemoved);
    case Status::BadSector:
        throw EncoderError(ErrBadSector);
    case Status::CardFault:
        throw EncoderError(ErrCardFault);
    default:
        throw EncoderError(ErrBadReply);
    }
}

bool IsPseudoTerminal(int fd) {
    // The majors of the pseudo-terminals' slave sides.
    constexpr unsigned FirstSlaveMajor = 136, LastSlaveMajor = 143;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= FirstSlaveMajor &&
           major(st.st_rdev) <= LastSlaveMajor;
}

void CheckOk(const std::vector<uint8_t>& reply) {
    if (reply.at(0) != static_cast<uint8_t>(Status::Ok))
        ThrowForStatus(reply[0]);
}

} // namespace

EncoderDevice::EncoderDevice(std::string path, Clock::time_point deadline) : path_(std::move(path)) {
    Open();
    try {
        Hello(deadline);
    } catch (...) {
        Close();
        throw;
    }
}

EncoderDevice::~EncoderDevice() {
    Close();
}

void EncoderDevice::Open() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == ENOTDIR)
            throw EncoderError(ErrPortNotFound);
        if (errno == EBUSY)
            throw EncoderError(ErrPortBusy);
        throw EncoderError(ErrPortSetup);
    }
    // TIOCEXCL keeps other programs out, flock also keeps out other programs
    // of ours running with privileges that TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw EncoderError(errno == EWOULDBLOCK ? ErrPortBusy : ErrPortSetup);
    }
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        throw EncoderError(ErrPortSetup);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        throw EncoderError(ErrPortSetup);
    }
    // Not on a pseudo-terminal (the emulator's port): its other side keeps
    // the terminal, and with it the flag, after a holder that died without
    // clearing it, so a restarted program would find the port busy for good.
    // The lock, which dies with its holder, keeps the port ours there.
    if (!IsPseudoTerminal(fd))
        ::ioctl(fd, TIOCEXCL);
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
}

void EncoderDevice::Close() {
    if (fd_ < 0)
        return;
    // The exclusive flag outlives our descriptor when someone else keeps the
    // terminal open (the emulator does), so clear it.
    ::ioctl(fd_, TIOCNXCL);
    // The lock belongs to the open file, not to this descriptor: a process
    // that the host program is starting just now holds a copy until its exec
    // has closed it, and the port would stay busy until then.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

void EncoderDevice::Reconnect(Clock::time_point deadline) {
    Close();
    try {
        Open();
    } catch (const EncoderError& e) {
        throw EncoderError(e.Code() == ErrPortNotFound ? ErrDisconnected : e.Code());
    }
    Hello(deadline);
}

bool EncoderDevice::LineLost() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void EncoderDevice::Lost() {
    Close();
    throw EncoderError(ErrDisconnected);
}

void EncoderDevice::WriteAll(const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            Lost();
        pollfd p{fd_, POLLOUT, 0};
        const int rc = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (rc == 0)
            throw EncoderError(ErrNotAnswering);
        if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            Lost();
    }
}

std::vector<uint8_t> EncoderDevice::Exchange(uint8_t cmd, const std::vector<uint8_t>& data,
                                             Clock::time_point deadline) {
    if (fd_ < 0 || LineLost())
        Reconnect(deadline);
    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(ReplyTimeoutMs));

    // Whatever is still on the line belongs to an earlier command.
    ::tcflush(fd_, TCIFLUSH);
    seq_ = static_cast<uint8_t>(seq_ + 1);
    WriteAll(EncodeFrame(seq_, cmd, data), deadline);

    FrameDecoder decoder;
    uint8_t buffer[512];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            throw EncoderError(ErrNotAnswering);
        if (rc < 0)
            Lost();
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            Lost();
        for (ssize_t i = 0; i < n; ++i) {
            if (!decoder.Feed(buffer[i]))
                continue;
            const Frame& reply = decoder.Current();
            // A late answer to an earlier command is skipped.
            if (reply.Seq != seq_ || reply.Cmd != (cmd | ReplyBit))
                continue;
            if (reply.Data.empty())
                throw EncoderError(ErrBadReply);
            return reply.Data;
        }
    }
}

void EncoderDevice::Hello(Clock::time_point deadline) {
    const auto reply = Exchange(CmdHello, {}, deadline);
    CheckOk(reply);
    if (reply.size() < 2 || reply[1] != ProtocolVersion)
        throw EncoderError(ErrBadReply);
}

Block EncoderDevice::ReadSector(int sector, Clock::time_point deadline) {
    const auto reply = Exchange(CmdReadSector, {static_cast<uint8_t>(sector)}, deadline);
    CheckOk(reply);
    if (reply.size() != 1 + BlockSize)
        throw EncoderError(ErrBadReply);
    Block block{};
    std::copy(reply.begin() + 1, reply.end(), block.begin());
    return block;
}

void EncoderDevice::WriteSector(int sector, const Block& block, Clock::time_point deadline) {
    std::vector<uint8_t> data{static_cast<uint8_t>(sector)};
    data.insert(data.end(), block.begin(), block.end());
    CheckOk(Exchange(CmdWriteSector, data, deadline));
}

void EncoderDevice::EraseSector(int sector, Clock::time_point deadline) {
    CheckOk(Exchange(CmdEraseSector, {static_cast<uint8_t>(sector)}, deadline));
}

} // namespace encoder
