#pragma once

// Strevan's entry routine: the command line, the data directory, the shared
// start-up steps, then the main window or the service as the program's main
// loop, then the shut-down steps in reverse. Qt's own options in argv keep
// working in window mode. Returns the exit code.
int RunStrevan(int argc, char** argv);
