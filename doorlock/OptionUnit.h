#pragma once

#include <cstdint>
#include <string>

// The lock settings: the encoder's serial port and card sector, in section
// DoorlockOption of the settings file.
class TOption {
public:
    explicit TOption(std::string fileName);

    void Load();
    // Throws platform::EIniWriteError naming the file.
    void Save();

    std::string FileName;
    std::string PortName;
    int32_t Sector = 0;
};

// The process-wide lock settings; set by start-up.
extern TOption* Option;
