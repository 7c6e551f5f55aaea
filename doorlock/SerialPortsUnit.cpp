#include "doorlock/SerialPortsUnit.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "ttyUSB2" before "ttyUSB10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Without leading zeros the longer run is the larger number.
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i, ++j;
    }
    return a.size() - i < b.size() - j;
}

// The entry names of folder that pass keep, in natural order.
template <class Keep> std::vector<std::string> Names(const fs::path& folder, Keep keep) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (keep(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<std::string> SerialPortNames(const TSerialDeviceRoots& roots) {
    std::vector<std::string> ports;
    for (int i = 1; i <= 9; ++i)
        ports.push_back("COM" + std::to_string(i));

    const fs::path dev(roots.Dev);
    const fs::path byId = dev / "serial" / "by-id";
    for (const std::string& name : Names(byId, [](const std::string&) { return true; }))
        ports.push_back((byId / name).string());
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name :
             Names(dev, [prefix](const std::string& n) { return StartsWith(n, prefix); }))
            ports.push_back((dev / name).string());
    // The kernel makes ttyS0 to ttyS31 whether or not a port is there.
    const fs::path ttyClass = fs::path(roots.Sys) / "class" / "tty";
    for (const std::string& name : Names(dev, [&ttyClass](const std::string& n) {
             std::error_code error;
             return StartsWith(n, "ttyS") && fs::exists(ttyClass / n / "device", error);
         }))
        ports.push_back((dev / name).string());
    return ports;
}
