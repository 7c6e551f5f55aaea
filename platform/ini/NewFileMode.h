#pragma once

#include <string>

#include <sys/types.h>

namespace platform {

// The mode for a file the programs create at path (settings, log, record
// store): the owner's alone (0600), as they hold guest names and rooms; in a
// directory whose set-group-ID bit marks it as shared by a group (the
// service's data directory, which the window at the desk uses too) also the
// group's (0660). Never anyone else's. The umask may take bits away.
mode_t NewFileMode(const std::string& path);

} // namespace platform
