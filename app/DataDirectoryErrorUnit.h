#pragma once

#include "app/DataDirectoryUnit.h"

// Tells the operator at the desk in a message box that the data directory
// cannot be used and, when joining a group would help, which one and how.
// Started from a menu, the program has no standard error anyone reads.
// Needs the application object.
void ShowDataDirectoryError(const TDataDirectoryError& error);

// The name of the user this process runs as.
std::string UserName();
