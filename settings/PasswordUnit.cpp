#include "settings/PasswordUnit.h"

#include "BuildConfig.h"

#include <sodium.h>
#include <stdexcept>
#include <string>

namespace {

constexpr std::string_view DigestPrefix = "$argon2id$";

void EnsureSodium() {
    // A function-local static runs once, also when threads race to it.
    static const int ready = sodium_init();
    if (ready < 0)
        throw std::runtime_error("The password library cannot be initialised");
}

} // namespace

bool IsPasswordDigest(std::string_view stored) {
    return stored.substr(0, DigestPrefix.size()) == DigestPrefix;
}

std::string MakePasswordDigest(std::string_view clear) {
    EnsureSodium();
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, clear.data(), clear.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("The password digest cannot be made (out of memory)");
    return digest;
}

bool PasswordMatches(std::string_view entry, std::string_view stored) {
    EnsureSodium();
    if (IsPasswordDigest(stored)) {
        if (stored.size() >= crypto_pwhash_STRBYTES)
            return false;
        const std::string digest(stored); // the library wants it zero-terminated
        return crypto_pwhash_str_verify(digest.c_str(), entry.data(), entry.size()) == 0;
    }
    // Clear value: compare in constant time so the timing tells nothing.
    if (entry.size() != stored.size())
        return false;
    return entry.empty() || sodium_memcmp(entry.data(), stored.data(), entry.size()) == 0;
}

std::optional<std::string> InitialPassword() {
    const std::string initial = buildconfig::InitialAdminPassword;
    if (initial.empty())
        return std::nullopt;
    return initial;
}
