#pragma once

#include <string>

// strevan --set-password, for an installation without a window: the new
// administrator password, asked twice without echo when standard input is a
// terminal, else the first line of standard input. Normalised as the
// password dialogs do and saved as its digest with every system setting in
// the settings file of dataDir (which ends with a separator). Says what
// happened on standard output or standard error; returns the exit code: 0
// saved, 1 nothing changed.
int RunSetPassword(const std::string& dataDir);
