#pragma once

#include <stdexcept>
#include <string>

// The directory of the running executable, with a trailing separator.
std::string ProgramDirectory();

// A data directory that cannot be used; what() names it and says why.
class TDataDirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The directory of the settings file, the log and the record store, with a
// trailing separator: given (made absolute), or the program's directory when
// given is empty. Throws TDataDirectoryError when given does not exist, is
// no directory, or cannot be written by this process.
std::string DataDirectory(const std::string& given);
