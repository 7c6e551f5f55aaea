#pragma once

#include <stdexcept>
#include <string>

// The directory of the running executable, with a trailing separator.
std::string ProgramDirectory();

// A data directory that cannot be used; what() names it and says why.
class TDataDirectoryError : public std::runtime_error {
public:
    TDataDirectoryError(std::string dir, std::string reason, std::string groupToJoin = {});

    const std::string& Dir() const { return dir_; }
    const std::string& Reason() const { return reason_; }
    // The group whose members may write the directory, when this user is
    // none of them; else empty.
    const std::string& GroupToJoin() const { return groupToJoin_; }

private:
    std::string dir_;
    std::string reason_;
    std::string groupToJoin_;
};

// The directory of the settings file, the log and the record store, with a
// trailing separator: given (made absolute); without it installed, the
// build's data directory; without both the program's directory. Throws
// TDataDirectoryError when given or installed does not exist, is no
// directory, or cannot be written by this process.
std::string DataDirectory(const std::string& given, const std::string& installed);
