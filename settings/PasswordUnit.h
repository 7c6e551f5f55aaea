#pragma once

#include <optional>
#include <string>
#include <string_view>

// Stored forms of the administrator password: an Argon2id digest
// ("$argon2id$..."), or a clear value from an older settings file.

bool IsPasswordDigest(std::string_view stored);

// A fresh salted digest of a clear password. Throws std::runtime_error when
// the digest cannot be made.
std::string MakePasswordDigest(std::string_view clear);

// Whether an entry (already normalised) matches the stored form.
bool PasswordMatches(std::string_view entry, std::string_view stored);

// The password that applies while the settings file holds none: the build's
// initial password, or none in a build for installation, where the
// administrator sets one before anything guarded.
std::optional<std::string> InitialPassword();
