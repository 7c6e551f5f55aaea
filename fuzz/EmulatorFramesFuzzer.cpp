// The encoder emulator's side of the line: whatever bytes a host sends go
// through its frame reader and its command handling, against a card file.
//
// Input: two header bytes, then the bytes from the host.
//   byte 0: bit 0 --silent, bit 1 --drop-card-during-write,
//           bit 2 --corrupt-writes, bit 3 --noise
//   byte 1: the card: none, blank (empty file), a full image, a file one
//           byte too long (a faulty card)

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "EncoderEmulatorCore.h"
#include "FuzzSupport.h"

namespace {

using namespace encoder::emulator;
using fuzzsupport::Expect;

struct TWorld {
    fuzzsupport::ScratchDir Dir{"fuzz-emulator"};
    std::string Card = Dir.File("card.bin");
    int Replies[2] = {-1, -1};
    int NoSignal = -1;

    TWorld() {
        if (::pipe2(Replies, O_CLOEXEC | O_NONBLOCK) != 0)
            fuzzsupport::Fail("pipe");
        // Room for every answer to the longest input, so no answer waits.
        ::fcntl(Replies[1], F_SETPIPE_SZ, 1 << 20);
        NoSignal = ::eventfd(0, EFD_CLOEXEC);
    }
    ~TWorld() {
        ::close(Replies[0]);
        ::close(Replies[1]);
        ::close(NoSignal);
    }

    void PutCard(uint8_t which) const {
        ::unlink(Card.c_str());
        ::unlink((Card + ".removed").c_str());
        if (which % 4 == 0)
            return;
        const size_t sizes[] = {0, 0, CardSize, CardSize + 1};
        std::ofstream out(Card, std::ios::binary | std::ios::trunc);
        out << std::string(sizes[which % 4], '\x5A');
    }

    std::vector<uint8_t> Drain() const {
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        ssize_t n;
        while ((n = ::read(Replies[0], buffer, sizeof buffer)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        return bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TWorld world;
    if (size < 2)
        return 0;
    Options options;
    options.Link = world.Dir.File("tty");
    options.Card = world.Card;
    options.Silent = (data[0] & 0x01) != 0;
    options.DropCardDuringWrite = (data[0] & 0x02) != 0;
    options.CorruptWrites = (data[0] & 0x04) != 0;
    options.Noise = (data[0] & 0x08) != 0;
    world.PutCard(data[1]);

    Emulator emulator(options, world.Replies[1], world.NoSignal);
    emulator.Receive(data + 2, size - 2);

    // Whatever reaches the host decodes into answers: the reply bit set and
    // a known status first.
    FrameDecoder decoder;
    for (uint8_t byte : world.Drain()) {
        if (!decoder.Feed(byte))
            continue;
        const Frame& reply = decoder.Current();
        Expect((reply.Cmd & ReplyBit) != 0, "an answer without the reply bit");
        Expect(!reply.Data.empty() && reply.Data[0] <= static_cast<uint8_t>(Status::CardFault),
               "an answer without a known status");
        Expect(reply.Data.size() <= MaxData, "an answer longer than a frame may be");
    }
    return 0;
}
