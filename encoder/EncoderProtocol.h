#pragma once

// The serial protocol between the encoder library and a card encoder (or the
// encoder emulator). Described in encoder/PROTOCOL.md; keep the two in step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace encoder::protocol {

// Frame delimiters; inside a frame STX, ETX and DLE are sent as DLE, byte ^ 0x20.
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;

// Commands; a reply carries the command with the reply bit set.
constexpr uint8_t CmdHello = 0x01;
constexpr uint8_t CmdReadSector = 0x10;
constexpr uint8_t CmdWriteSector = 0x11;
constexpr uint8_t CmdEraseSector = 0x12;
constexpr uint8_t ReplyBit = 0x80;

// First data byte of every reply.
enum class Status : uint8_t {
    Ok = 0,
    NoCard = 1,
    CardRemoved = 2,
    BadRequest = 3,
    BadSector = 4,
    CardFault = 5,
};

constexpr uint8_t ProtocolVersion = 1;
constexpr int SectorCount = 16;
constexpr size_t FieldCount = 19;
constexpr size_t BlockSize = FieldCount * 4;
constexpr size_t MaxData = 96;
// SEQ CMD LEN DATA CRC(2)
constexpr size_t MaxBody = 3 + MaxData + 2;

// How long the encoder may take to answer one command.
constexpr int ReplyTimeoutMs = 1000;

using Block = std::array<uint8_t, BlockSize>;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection.
inline uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

struct Frame {
    uint8_t Seq = 0;
    uint8_t Cmd = 0;
    std::vector<uint8_t> Data;
};

// The bytes on the line for one frame.
inline std::vector<uint8_t> EncodeFrame(uint8_t seq, uint8_t cmd, const uint8_t* data, size_t size) {
    std::vector<uint8_t> body{seq, cmd, static_cast<uint8_t>(size)};
    body.insert(body.end(), data, data + size);
    const uint16_t crc = Crc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc & 0xFF));

    std::vector<uint8_t> wire;
    wire.reserve(body.size() * 2 + 2);
    wire.push_back(STX);
    for (uint8_t b : body) {
        if (b == STX || b == ETX || b == DLE) {
            wire.push_back(DLE);
            wire.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            wire.push_back(b);
        }
    }
    wire.push_back(ETX);
    return wire;
}

inline std::vector<uint8_t> EncodeFrame(uint8_t seq, uint8_t cmd, const std::vector<uint8_t>& data) {
    return EncodeFrame(seq, cmd, data.data(), data.size());
}

// Picks frames out of a byte stream. Bytes outside a frame are ignored; an
// STX always starts a new frame, so line noise costs at most the frame it
// hits and the next STX resynchronises.
class FrameDecoder {
public:
    // True when byte completed a valid frame, which is then in Current().
    bool Feed(uint8_t byte) {
        if (byte == STX) {
            body_.clear();
            inFrame_ = true;
            escaped_ = false;
            return false;
        }
        if (!inFrame_)
            return false;
        if (byte == ETX) {
            inFrame_ = false;
            return !escaped_ && Complete();
        }
        if (escaped_) {
            escaped_ = false;
            byte ^= 0x20;
            if (byte != STX && byte != ETX && byte != DLE) {
                inFrame_ = false;
                return false;
            }
        } else if (byte == DLE) {
            escaped_ = true;
            return false;
        }
        if (body_.size() == MaxBody) {
            inFrame_ = false;
            return false;
        }
        body_.push_back(byte);
        return false;
    }

    const Frame& Current() const { return frame_; }

private:
    bool Complete() {
        if (body_.size() < 5 || body_[2] != body_.size() - 5)
            return false;
        const uint16_t crc = static_cast<uint16_t>(body_[body_.size() - 2] << 8 | body_.back());
        if (Crc16(body_.data(), body_.size() - 2) != crc)
            return false;
        frame_.Seq = body_[0];
        frame_.Cmd = body_[1];
        frame_.Data.assign(body_.begin() + 3, body_.end() - 2);
        return true;
    }

    std::vector<uint8_t> body_;
    bool inFrame_ = false;
    bool escaped_ = false;
    Frame frame_;
};

// A sector's block: the nineteen card fields as 32-bit little-endian values.
inline Block EncodeBlock(const std::array<int32_t, FieldCount>& fields) {
    Block block{};
    for (size_t i = 0; i < FieldCount; ++i) {
        const auto v = static_cast<uint32_t>(fields[i]);
        for (size_t b = 0; b < 4; ++b)
            block[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return block;
}

inline std::array<int32_t, FieldCount> DecodeBlock(const Block& block) {
    std::array<int32_t, FieldCount> fields{};
    for (size_t i = 0; i < FieldCount; ++i) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4; ++b)
            v |= static_cast<uint32_t>(block[i * 4 + b]) << (8 * b);
        fields[i] = static_cast<int32_t>(v);
    }
    return fields;
}

} // namespace encoder::protocol
