// Which data directory Strevan takes: --data-dir, else the build's, else the
// program's own; a chosen one that cannot be used stops the start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/DataDirectoryUnit.h"
#include "support/TempDir.h"

namespace {

struct ChoiceCase {
    const char* what;
    const char* given;     // "" or a name under the scratch directory
    const char* installed; // "" or a name under the scratch directory
    const char* chosen;    // the name expected, "" for the program's directory
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.what;
}

class DataDirectoryChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DataDirectoryChoiceTest, TakesTheFirstOfGivenInstalledAndTheProgramsOwn) {
    testsupport::TempDir scratch("strevan-datadir");
    for (const char* name : {"given", "installed"})
        std::filesystem::create_directory(scratch.File(name));
    const auto under = [&scratch](const char* name) {
        return std::string(name).empty() ? std::string() : scratch.File(name);
    };
    const ChoiceCase& c = GetParam();
    const std::string expected =
        std::string(c.chosen).empty() ? ProgramDirectory() : scratch.File(c.chosen) + "/";
    EXPECT_EQ(DataDirectory(under(c.given), under(c.installed)), expected);
    // The check that it can be written leaves nothing behind.
    for (const char* name : {"given", "installed"})
        EXPECT_TRUE(std::filesystem::is_empty(scratch.File(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataDirectoryChoiceTest,
                         ::testing::Values(ChoiceCase{"SourceBuild", "", "", ""},
                                           ChoiceCase{"SourceBuildGiven", "given", "", "given"},
                                           ChoiceCase{"InstalledBuild", "", "installed", "installed"},
                                           ChoiceCase{"InstalledBuildGiven", "given", "installed", "given"},
                                           // The build's directory is not even looked at when one is given.
                                           ChoiceCase{"GivenOverAMissingInstalledOne", "given", "missing",
                                                      "given"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(DataDirectoryTest, AnUnusableChoiceNamesTheDirectoryAndWhy) {
    testsupport::TempDir scratch("strevan-datadir");
    const std::string file = scratch.File("file");
    std::filesystem::create_directory(scratch.File("dir"));
    { std::ofstream(file) << "x"; }
    const std::vector<std::vector<std::string>> cases = {
        {"", scratch.File("missing"), scratch.File("missing"), "No such file or directory"},
        {scratch.File("missing"), scratch.File("dir"), scratch.File("missing"), "No such file or directory"},
        {"", file, file, "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " / " + c[1]);
        try {
            DataDirectory(c[0], c[1]);
            ADD_FAILURE() << "accepted";
        } catch (const TDataDirectoryError& error) {
            EXPECT_EQ(error.Dir(), c[2]);
            EXPECT_EQ(error.Reason(), c[3]);
            EXPECT_EQ(std::string(error.what()), "data directory " + c[2] + ": " + c[3]);
            EXPECT_EQ(error.GroupToJoin(), "");
        }
    }
}

// The working directory for as long as it lives.
class TWorkingDirectory {
public:
    explicit TWorkingDirectory(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~TWorkingDirectory() { std::filesystem::current_path(before_); }
    TWorkingDirectory(const TWorkingDirectory&) = delete;
    TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

private:
    std::filesystem::path before_;
};

TEST(DataDirectoryTest, ARelativeDirectoryIsMadeAbsolute) {
    testsupport::TempDir scratch("strevan-datadir");
    std::filesystem::create_directory(scratch.File("desk"));
    const TWorkingDirectory inScratch(scratch.Path());
    for (const char* given : {"desk", "desk/../desk", "./desk/"}) {
        EXPECT_EQ(DataDirectory(given, ""), scratch.File("desk") + "/") << given;
        EXPECT_EQ(DataDirectory("", given), scratch.File("desk") + "/") << given;
    }
}

} // namespace
