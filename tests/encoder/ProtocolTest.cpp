#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderProtocol.h"

using namespace encoder::protocol;

namespace {

std::vector<Frame> DecodeAll(const std::vector<uint8_t>& wire) {
    FrameDecoder decoder;
    std::vector<Frame> frames;
    for (uint8_t b : wire)
        if (decoder.Feed(b))
            frames.push_back(decoder.Current());
    return frames;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(EncoderProtocol, CrcMatchesTheStandardCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(0x29B1, Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(EncoderProtocol, FramesSurviveTheRoundTripWithEveryByteValue) {
    struct Case {
        const char* name;
        uint8_t seq;
        uint8_t cmd;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> allBytes;
    for (int i = 0; i < 96; ++i)
        allBytes.push_back(static_cast<uint8_t>(i * 37 + 1));
    const Case cases[] = {
        {"empty", 1, CmdHello, {}},
        {"delimiters in data", STX, ETX, {STX, ETX, DLE, 0x22, 0x23, 0x30}},
        {"delimiters everywhere", DLE, STX, {DLE, DLE, STX}},
        {"longest", 0xFF, CmdWriteSector, allBytes},
    };
    for (const auto& c : cases) {
        const auto wire = EncodeFrame(c.seq, c.cmd, c.data);
        // Only the frame's own delimiters appear unescaped.
        EXPECT_EQ(STX, wire.front()) << c.name;
        EXPECT_EQ(ETX, wire.back()) << c.name;
        for (size_t i = 1; i + 1 < wire.size(); ++i)
            EXPECT_TRUE(wire[i] != STX && wire[i] != ETX) << c.name << " byte " << i;
        const auto frames = DecodeAll(wire);
        ASSERT_EQ(1u, frames.size()) << c.name;
        EXPECT_EQ(c.seq, frames[0].Seq) << c.name;
        EXPECT_EQ(c.cmd, frames[0].Cmd) << c.name;
        EXPECT_EQ(c.data, frames[0].Data) << c.name;
    }
}

TEST(EncoderProtocol, DecoderResynchronisesAfterGarbage) {
    const auto good = EncodeFrame(7, CmdReadSector | ReplyBit, {0, 1, 2, 3});
    auto badCrc = EncodeFrame(7, CmdReadSector | ReplyBit, {0, 1, 2, 3});
    badCrc[badCrc.size() - 2] ^= 0x40;
    auto badLen = EncodeFrame(7, CmdReadSector | ReplyBit, {0, 1, 2, 3});
    badLen[3] = 9;
    const std::vector<uint8_t> longBody(200, 0x41);

    struct Case {
        const char* name;
        std::vector<uint8_t> wire;
        size_t frames;
    };
    const Case cases[] = {
        {"junk before", Concat({{0x00, 0xFF, ETX, DLE, 0x41}, good}), 1},
        {"unfinished frame before", Concat({{STX, 7, 0x90, 60, 0}, good}), 1},
        {"bad checksum before", Concat({badCrc, good}), 1},
        {"bad length before", Concat({badLen, good}), 1},
        {"over-long frame before", Concat({{STX}, longBody, {ETX}, good}), 1},
        {"bad escape before", Concat({{STX, 1, DLE, 0x41, ETX}, good}), 1},
        {"escape at the end", Concat({{STX, 1, 2, 0, DLE, ETX}, good}), 1},
        {"two frames with junk between", Concat({good, {0x55, 0x03}, good}), 2},
        {"only damage", Concat({badCrc, badLen}), 0},
    };
    for (const auto& c : cases) {
        const auto frames = DecodeAll(c.wire);
        ASSERT_EQ(c.frames, frames.size()) << c.name;
        for (const auto& f : frames)
            EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3}), f.Data) << c.name;
    }
}

TEST(EncoderProtocol, BlockIsNineteenLittleEndianFields) {
    std::array<int32_t, FieldCount> fields{};
    for (size_t i = 0; i < FieldCount; ++i)
        fields[i] = static_cast<int32_t>(i * 1000003) - 7000000;
    fields[0] = 1;
    fields[1] = 2016;
    fields[18] = -1;
    const Block block = EncodeBlock(fields);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0xE0, 0x07, 0, 0}),
              std::vector<uint8_t>(block.begin(), block.begin() + 8));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}),
              std::vector<uint8_t>(block.end() - 4, block.end()));
    EXPECT_EQ(fields, DecodeBlock(block));
    EXPECT_EQ((std::array<int32_t, FieldCount>{}), DecodeBlock(Block{}));
}
