// The settings manual (strevan.conf(5)) and the README's table of settings
// list the same keys, each key in the manual with its default and an
// example, and every key the settings objects write is among them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "doorlock/OptionUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

// "Section/Key" for each key.
using TKeys = std::set<std::string>;

std::string Source(const std::string& path) {
    return testsupport::GetFile(std::string(STREVAN_SOURCE_DIR) + "/" + path);
}

// The rows "| `[Section]` | `Key` | ..." of the README.
TKeys ReadmeKeys() {
    static const std::regex row(R"(^\| `\[(\w+)\]` \| `(\w+)` \|)");
    TKeys keys;
    std::istringstream in(Source("README.md"));
    std::smatch match;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, match, row))
            keys.insert(match[1].str() + "/" + match[2].str());
    return keys;
}

// Each key of the manual's KEYS section (".SS "[Section]"", then ".TP" and
// ".B Key") with the text that describes it.
std::map<std::string, std::string> ManualEntries() {
    static const std::regex section(R"(^\.SS "\[(\w+)\]"$)");
    static const std::regex key(R"(^\.B (\w+)$)");
    std::map<std::string, std::string> entries;
    std::istringstream in(Source("packaging/man/strevan.conf.5"));
    bool inKeys = false;
    bool afterTp = false;
    std::string current;
    std::string name;
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inKeys = line == ".SH KEYS";
            name.clear();
            continue;
        }
        if (!inKeys)
            continue;
        if (std::regex_match(line, match, section)) {
            current = match[1].str();
            name.clear();
        } else if (afterTp && !current.empty() && std::regex_match(line, match, key)) {
            name = current + "/" + match[1].str();
            entries[name];
        } else if (!name.empty()) {
            entries[name] += line + "\n";
        }
        afterTp = line == ".TP";
    }
    return entries;
}

TKeys Keys(const std::map<std::string, std::string>& entries) {
    TKeys keys;
    for (const auto& [name, text] : entries)
        keys.insert(name);
    return keys;
}

// The keys of a settings file as written; the sections of the further
// encoders, Encoder2 to Encoder9, as the lists name them: EncoderN.
TKeys FileKeys(const std::string& path) {
    static const std::regex section(R"(^\[(\w+)\]\r?$)");
    static const std::regex encoder(R"(^Encoder[2-9]$)");
    static const std::regex key(R"(^(\w+)=)");
    TKeys keys;
    std::istringstream in(testsupport::GetFile(path));
    std::string current;
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, section))
            current = std::regex_match(match[1].str(), encoder) ? "EncoderN" : match[1].str();
        else if (std::regex_search(line, match, key))
            keys.insert(current + "/" + match[1].str());
    }
    return keys;
}

TEST(SettingsManualTest, ReadmeAndManualListTheSameKeys) {
    const TKeys readme = ReadmeKeys();
    const TKeys manual = Keys(ManualEntries());
    // Both lists were found at all.
    EXPECT_GE(readme.size(), 20u) << ::testing::PrintToString(readme);
    EXPECT_GE(manual.size(), 20u) << ::testing::PrintToString(manual);
    for (const std::string& name : readme)
        EXPECT_EQ(manual.count(name), 1u) << name << " is in the README, not in strevan.conf(5)";
    for (const std::string& name : manual)
        EXPECT_EQ(readme.count(name), 1u) << name << " is in strevan.conf(5), not in the README";
}

TEST(SettingsManualTest, EveryKeyOfTheManualHasItsDefaultAndAnExample) {
    for (const auto& [name, text] : ManualEntries()) {
        const std::string key = name.substr(name.find('/') + 1);
        EXPECT_NE(text.find("Default: "), std::string::npos) << name;
        EXPECT_NE(text.find(".B " + key + "="), std::string::npos) << name << " has no example";
    }
}

TEST(SettingsManualTest, EveryKeyTheSettingsWriteIsDocumented) {
    testsupport::TempDir dir("strevan-manual");
    const std::string path = dir.File("Option.ini");
    TSysOption system(path, "a password");
    system.Load();
    system.Save();
    TOption lock(path);
    lock.Load();
    lock.Name = "Front desk";
    lock.Encoders = {TEncoderOption{2, "Kiosk", 8887, "COM2", 0}, TEncoderOption{9, "9", 8894, "COM9", 1}};
    lock.Save();

    const TKeys written = FileKeys(path);
    EXPECT_GE(written.size(), 20u) << ::testing::PrintToString(written);
    const TKeys manual = Keys(ManualEntries());
    for (const std::string& name : written)
        EXPECT_EQ(manual.count(name), 1u) << name << " is written to Option.ini but not documented";
}

} // namespace
