// Any bytes as the settings file: both settings objects load from it, and a
// key written into it reads back while every other key keeps its value. A
// file that is no text reads as absent throughout, refuses the write and
// stays as it was.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "doorlock/OptionUnit.h"
#include "platform/ini/IniFile.h"
#include "platform/text/TextUtils.h"
#include "settings/SysOptionUnit.h"

namespace {

using fuzzsupport::Expect;

const std::vector<std::pair<std::string, std::string>> Keys = {
    {"SysOption", "Password"},
    {"SysOption", "DoorlockPortNo"},
    {"SysOption", "WriteLog"},
    {"DoorlockOption", "PortName"},
    {"DoorlockOption", "Sector"},
    {"DoorlockOption", "DelayMinutes"},
    {"DoorlockOption", "DelayMinutes2"},
    {"DoorlockOption", "UseNativeDoorlockDb"},
    {"doorlockoption", "SECTOR"},
    {"", ""},
    {"Other", "PortName"},
};

std::vector<std::string> ReadAllKeys(const platform::TIniFile& ini) {
    std::vector<std::string> values;
    for (const auto& [section, key] : Keys)
        values.push_back(ini.ReadString(section, key, "\n(absent)"));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::ScratchDir dir("fuzz-ini");
    static const std::string file = dir.File("Option.ini");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    TSysOption settings(file);
    settings.Load();
    TOption option(file);
    option.Load();

    platform::TIniFile ini(file);
    const std::vector<std::string> before = ReadAllKeys(ini);
    option.PortName = "/dev/ttyUSB0";
    option.Sector = 15;
    if (!ini.Unreadable().empty()) {
        for (const std::string& value : before)
            Expect(value == "\n(absent)", "a key read from a file that is no text");
        bool refused = false;
        try {
            option.Save();
        } catch (const platform::EIniWriteError&) {
            refused = true;
        }
        Expect(refused, "a file that is no text was written");
        std::ifstream in(file, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Expect(after == std::string(reinterpret_cast<const char*>(data), size),
               "a file that is no text changed");
        return 0;
    }
    option.Save();

    TOption reloaded(file);
    reloaded.Load();
    Expect(reloaded.PortName == "/dev/ttyUSB0", "a written port name does not read back");
    Expect(reloaded.Sector == 15, "a written sector does not read back");

    const std::vector<std::string> after = ReadAllKeys(ini);
    for (size_t i = 0; i < Keys.size(); ++i) {
        const auto& [section, key] = Keys[i];
        const bool written = platform::SameText(section, "DoorlockOption") &&
                             (platform::SameText(key, "PortName") || platform::SameText(key, "Sector"));
        if (!written)
            Expect(after[i] == before[i], "writing one key changed another");
    }
    return 0;
}
