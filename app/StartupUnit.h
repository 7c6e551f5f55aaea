#pragma once

// Strevan's entry routine: the command line, the data directory, then either
// --set-password alone or the shared start-up steps, the main window or the
// service as the program's main loop, and the shut-down steps in reverse.
// Qt's own options in argv keep working in window mode. Returns the exit
// code: 2 for a command line it cannot run with, before anything starts.
int RunStrevan(int argc, char** argv);
