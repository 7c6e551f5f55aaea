#pragma once

// The encoder emulator's card and its serving of commands, apart from the
// terminal, the link and the arguments, so that the command handling can be
// driven directly (fuzzing).

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EncoderProtocol.h"

namespace encoder::emulator {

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
            Receive(buffer, static_cast<size_t>(n));
        }
    }

    // Serves every command that the bytes from the host complete.
    void Receive(const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size && !stopping_; ++i)
            if (decoder_.Feed(bytes[i]))
                Serve(decoder_.Current());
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
    FrameDecoder decoder_;
};

} // namespace encoder::emulator
