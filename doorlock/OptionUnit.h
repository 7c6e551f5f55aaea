#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One encoder beyond the first: section EncoderN of the settings file.
struct TEncoderOption {
    int Number = 2; // the N of EncoderN, 2 to 9
    std::string Name;
    // The listening port of its own for the same XML requests; 0: none.
    int32_t PortNo = 0;
    std::string PortName;
    int32_t Sector = 0;
};

// Where an encoder's driver opens it.
struct TEncoderPort {
    std::string PortName;
    int32_t Sector = 0;
};

// The lock settings: the encoder's serial port, card sector and name, in
// section DoorlockOption of the settings file, and the further encoders in
// sections Encoder2 to Encoder9.
class TOption {
public:
    explicit TOption(std::string fileName);

    void Load();
    // Writes the first encoder's keys (its name only when it is not the
    // default or is in the file already), each further encoder's section and
    // removes the sections of those no longer listed. Throws
    // platform::EIniWriteError naming the file.
    void Save();

    // The port of encoder number (1: the first); none for a number not listed.
    std::optional<TEncoderPort> PortOf(int number) const;

    static constexpr int MaxEncoders = 9;
    static constexpr const char* FirstName = "1";

    std::string FileName;
    std::string PortName;
    int32_t Sector = 0;
    std::string Name;
    // By number; at most MaxEncoders - 1.
    std::vector<TEncoderOption> Encoders;
};

// The section of encoder number (2 to 9): "Encoder2".
std::string EncoderSection(int number);

// The process-wide lock settings; set by start-up.
extern TOption* Option;
