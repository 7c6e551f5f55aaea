#include "settings/PasswordUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Password, DigestFormIsToldApartByItsPrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", true},
        {"$argon2id$", true},
        {"$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA", false},
        {"$ARGON2ID$", false},
        {"wobrix", false},
        {"", false},
        {" $argon2id$", false},
    };
    for (const auto& [stored, digest] : cases)
        EXPECT_EQ(IsPasswordDigest(stored), digest) << stored;
}

TEST(Password, DigestIsSaltedAndMatchesOnlyItsPassword) {
    const std::string a = MakePasswordDigest("wobrix");
    const std::string b = MakePasswordDigest("wobrix");
    EXPECT_TRUE(IsPasswordDigest(a));
    EXPECT_NE(a, b) << "each digest has its own salt";
    EXPECT_EQ(a.find("wobrix"), std::string::npos);
    EXPECT_TRUE(PasswordMatches("wobrix", a));
    EXPECT_TRUE(PasswordMatches("wobrix", b));
    EXPECT_FALSE(PasswordMatches("WOBRIX", a));

    for (const std::string clear : {"", "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98 9"}) {
        SCOPED_TRACE(clear);
        const std::string digest = MakePasswordDigest(clear);
        EXPECT_TRUE(PasswordMatches(clear, digest));
        EXPECT_FALSE(PasswordMatches(clear + " ", digest));
    }
}

TEST(Password, ClearValueMatchesExactly) {
    const struct {
        const char* entry;
        const char* stored;
        bool match;
    } cases[] = {
        {"wobrix", "wobrix", true}, {"WOBRIX", "wobrix", false},
        {"wobri", "wobrix", false}, {"wobrixx", "wobrix", false},
        {"", "wobrix", false},      {"", "", true},
        {"a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordMatches(c.entry, c.stored), c.match) << c.entry << " / " << c.stored;
}

TEST(Password, MalformedDigestMatchesNothing) {
    for (const char* stored : {"$argon2id$", "$argon2id$garbage", "$argon2id$v=19$m=65536,t=2,p=1$$"}) {
        EXPECT_FALSE(PasswordMatches("", stored)) << stored;
        EXPECT_FALSE(PasswordMatches(stored, stored)) << stored;
    }
    EXPECT_FALSE(PasswordMatches("x", "$argon2id$" + std::string(200, 'A')));
}

TEST(Password, DigestsCanBeMadeFromSeveralThreadsAtOnce) {
    std::vector<std::string> digests(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < digests.size(); ++i)
        threads.emplace_back([&digests, i] { digests[i] = MakePasswordDigest("p" + std::to_string(i)); });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < digests.size(); ++i)
        EXPECT_TRUE(PasswordMatches("p" + std::to_string(i), digests[i]));
}

} // namespace
