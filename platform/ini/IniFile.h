#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An error writing a settings file; what() names the file.
class EIniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A profile (INI) file with the Windows rules: sections and keys matched
// without regard to case, the first occurrence wins, blanks around values
// dropped, text read up to 2047 characters. Each read opens and reads the
// file afresh; each write rewrites it atomically and changes only its key's
// line. A file that is no UTF-8 text is no settings file: every key reads as
// absent and none is written. A symbolic link in the file's place is read
// through but never written through.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    // Why the file cannot be read as a settings file ("Permission denied",
    // "it is not text (byte 0x8F at offset 3)"), for saying so once; empty
    // when it can, or when there is none.
    std::string Unreadable() const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal with sign, or hex with "0x" or "$"; empty or malformed gives def.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    // An integer: 0 false, other true; empty or malformed gives def.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Every key of the section with its value, in the file's order; a key
    // that comes again keeps its first value. None without the section.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    // Throw EIniWriteError naming the file when it cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    std::string fileName_;
};

} // namespace platform
