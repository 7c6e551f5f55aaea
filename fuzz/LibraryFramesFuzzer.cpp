// The encoder library's side of the line: its calls run against a scripted
// encoder on a pseudo-terminal, which answers each command first with bytes
// from the input (line noise, answers of any shape, stale answers) and then
// with a proper answer, so no call waits for its time limit.
//
// Input: one byte choosing the calls, then the script, one step per
// command the library sends: flags, length, that many bytes.
//   flags bit 0: send the bytes as they are
//   flags bit 1: send them as the data of an answer to the command
//   flags bit 2: ... with the sequence number of the command before
//   flags bit 3: ... with the reply bit missing from the command

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "EncoderProtocol.h"
#include "FuzzSupport.h"
#include "InterfaceW412V8.h"

namespace {

using namespace encoder::protocol;
using fuzzsupport::Expect;

constexpr int Sector = 3;

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return false;
    }
    return true;
}

// The encoder: answers every command on the terminal's master side.
class TScriptedEncoder {
public:
    TScriptedEncoder() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[256] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            fuzzsupport::Fail("cannot open a pseudo-terminal");
        path_ = name;
        // Our own descriptor on the terminal keeps the line up between the
        // library's opens, and in raw mode.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0)
            fuzzsupport::Fail("cannot set up the pseudo-terminal");
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TScriptedEncoder() {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        ::close(slave_);
        ::close(master_);
    }

    const std::string& Path() const { return path_; }

    void SetScript(const uint8_t* data, size_t size) {
        std::lock_guard lock(mutex_);
        script_.assign(data, data + size);
        at_ = 0;
    }

private:
    void Serve() {
        FrameDecoder decoder;
        uint8_t buffer[512];
        for (;;) {
            pollfd p[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents & POLLIN)
                return;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                if (decoder.Feed(buffer[i]))
                    Answer(decoder.Current());
        }
    }

    void Answer(const Frame& command) {
        std::vector<uint8_t> out;
        {
            std::lock_guard lock(mutex_);
            if (at_ + 2 <= script_.size()) {
                const uint8_t flags = script_[at_];
                const size_t length = std::min<size_t>(script_[at_ + 1], script_.size() - at_ - 2);
                const uint8_t* bytes = script_.data() + at_ + 2;
                at_ += 2 + length;
                if (flags & 0x01)
                    out.insert(out.end(), bytes, bytes + length);
                if (flags & 0x02) {
                    const uint8_t seq = (flags & 0x04) ? static_cast<uint8_t>(command.Seq - 1) : command.Seq;
                    const uint8_t cmd = (flags & 0x08) ? command.Cmd : command.Cmd | ReplyBit;
                    const auto frame = EncodeFrame(seq, cmd, bytes, std::min(length, MaxData));
                    out.insert(out.end(), frame.begin(), frame.end());
                }
            }
        }
        const auto proper = EncodeFrame(command.Seq, command.Cmd | ReplyBit, ProperAnswer(command));
        out.insert(out.end(), proper.begin(), proper.end());
        WriteAll(master_, out);
    }

    // What a healthy encoder with a card would answer.
    std::vector<uint8_t> ProperAnswer(const Frame& command) {
        const uint8_t ok = static_cast<uint8_t>(Status::Ok);
        switch (command.Cmd) {
        case CmdHello:
            return {ok, ProtocolVersion};
        case CmdReadSector: {
            std::vector<uint8_t> reply{ok};
            reply.insert(reply.end(), block_.begin(), block_.end());
            return reply;
        }
        case CmdWriteSector:
            if (command.Data.size() == 1 + BlockSize)
                std::copy(command.Data.begin() + 1, command.Data.end(), block_.begin());
            return {ok};
        case CmdEraseSector:
            block_.fill(0);
            return {ok};
        default:
            return {static_cast<uint8_t>(Status::BadRequest)};
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int stop_ = -1;
    std::string path_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<uint8_t> script_;
    size_t at_ = 0;
    Block block_{};
};

struct TWorld {
    TScriptedEncoder Encoder;
    TDriverHandle Handle = 0;

    TWorld() {
        Handle = DriverCreate(Encoder.Path().c_str(), Sector);
        if (Handle == 0)
            fuzzsupport::Fail("the library cannot open the scripted encoder");
    }
    ~TWorld() { DriverRefDeallocate(Handle); }
};

// The library's contract: a negative result and an error number with a text,
// or success and no error.
void CheckResult(int32_t result) {
    const int32_t error = GetLastErrno();
    if (result < 0) {
        Expect(error > 0, "a failed call without an error number");
        Expect(result == -error, "a failed call's result is not its negated error number");
    } else {
        Expect(error == 0, "a call that succeeded left an error number");
    }
    char text[129] = {};
    StrErrno(error, text, 127);
    Expect(std::strlen(text) <= 127, "error text longer than its capacity");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TWorld world;
    if (size < 1)
        return 0;
    world.Encoder.SetScript(data + 1, size - 1);
    // Two bits per call, up to four calls.
    for (int call = 0; call < 4; ++call) {
        switch ((data[0] >> (2 * call)) & 0x03) {
        case 0: {
            TCardInfo info{};
            CheckResult(ReadCardInfo(world.Handle, &info));
            break;
        }
        case 1: {
            TCardInfo info{};
            info.StartYear = 2016;
            info.StartMonth = 3;
            info.StartDay = 23;
            info.EndYear = 2016;
            info.EndMonth = 3;
            info.EndDay = 24;
            info.Building = 1;
            info.Room = 101;
            CheckResult(CreateGuestCard(world.Handle, &info));
            break;
        }
        case 2:
            CheckResult(DestroyGuestCard(world.Handle));
            break;
        case 3: {
            // A second reference greets the encoder again.
            const TDriverHandle other = DriverCreate(world.Encoder.Path().c_str(), Sector);
            if (other != 0)
                DriverRefDeallocate(other);
            break;
        }
        }
    }
    return 0;
}
