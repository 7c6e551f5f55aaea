#pragma once

#include <string>

// The directory of the running executable, with a trailing separator. The
// settings file, the log and the record store lie there.
std::string ProgramDirectory();

// Strevan's entry routine: the start-up steps in their order, the main
// window as the program's main loop, then the shut-down steps in reverse.
// Qt's own options in argv keep working. Returns the exit code.
int RunStrevan(int argc, char** argv);
