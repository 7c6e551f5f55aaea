#include "doorlock/OptionUnit.h"

#include "platform/ini/IniFile.h"

TOption* Option = nullptr;

namespace {
const std::string Section = "DoorlockOption";
} // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
    const platform::TIniFile ini(FileName);
    PortName = ini.ReadString(Section, "PortName", "COM1");
    Sector = ini.ReadInteger(Section, "Sector", 0);
}

void TOption::Save() {
    platform::TIniFile ini(FileName);
    ini.WriteString(Section, "PortName", PortName);
    ini.WriteInteger(Section, "Sector", Sector);
}
