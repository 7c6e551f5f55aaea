#include "doorlock/OptionUnit.h"

#include <algorithm>

#include "platform/ini/IniFile.h"

TOption* Option = nullptr;

namespace {
const std::string Section = "DoorlockOption";

// An encoder's name shows in brackets in the log and after a slash in the
// issue records: an empty one would say nothing there.
std::string NameOr(const std::string& name, const std::string& number) {
    return name.empty() ? number : name;
}
} // namespace

std::string EncoderSection(int number) {
    return "Encoder" + std::to_string(number);
}

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
    const platform::TIniFile ini(FileName);
    PortName = ini.ReadString(Section, "PortName", "COM1");
    Sector = ini.ReadInteger(Section, "Sector", 0);
    Name = NameOr(ini.ReadString(Section, "Name", FirstName), FirstName);
    Encoders.clear();
    for (int number = 2; number <= MaxEncoders; ++number) {
        const std::string section = EncoderSection(number);
        if (!ini.SectionExists(section))
            continue;
        const std::string own = std::to_string(number);
        Encoders.push_back(TEncoderOption{
            number, NameOr(ini.ReadString(section, "Name", own), own), ini.ReadInteger(section, "PortNo", 0),
            ini.ReadString(section, "PortName", "COM" + own), ini.ReadInteger(section, "Sector", 0)});
    }
}

void TOption::Save() {
    platform::TIniFile ini(FileName);
    ini.WriteString(Section, "PortName", PortName);
    ini.WriteInteger(Section, "Sector", Sector);
    // A file that never named the first encoder stays as it was.
    const std::string absent = "\n";
    if (Name != FirstName || ini.ReadString(Section, "Name", absent) != absent)
        ini.WriteString(Section, "Name", Name);
    for (int number = 2; number <= MaxEncoders; ++number) {
        const std::string section = EncoderSection(number);
        const auto encoder = std::find_if(Encoders.begin(), Encoders.end(),
                                          [number](const TEncoderOption& e) { return e.Number == number; });
        if (encoder == Encoders.end()) {
            ini.EraseSection(section);
            continue;
        }
        ini.WriteString(section, "Name", encoder->Name);
        ini.WriteInteger(section, "PortNo", encoder->PortNo);
        ini.WriteString(section, "PortName", encoder->PortName);
        ini.WriteInteger(section, "Sector", encoder->Sector);
    }
}

std::optional<TEncoderPort> TOption::PortOf(int number) const {
    if (number == 1)
        return TEncoderPort{PortName, Sector};
    for (const TEncoderOption& encoder : Encoders)
        if (encoder.Number == number)
            return TEncoderPort{encoder.PortName, encoder.Sector};
    return std::nullopt;
}
