// Every shipped program answers --help and --version, without a display and
// before it touches anything else.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "ServiceSupport.h"
#include "support/Files.h"
#include "support/StrevanProcess.h"
#include "support/TempDir.h"

namespace {

using namespace e2e;

struct Answer {
    int exitCode = -1;
    std::string output;
};

Answer Ask(const std::string& program, const std::string& option) {
    testsupport::TempDir dir("strevan-options");
    const std::string output = dir.File("output.txt");
    // No display: a window program that built its application object first
    // would fail here.
    TChild child({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                  std::string(STREVAN_BIN_DIR) + "/" + program, option},
                 output);
    const int status = child.WaitExit();
    Answer answer;
    answer.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.output = testsupport::GetFile(output);
    return answer;
}

class ProgramOptionsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramOptionsTest, VersionIsTheProjectVersion) {
    const Answer answer = Ask(GetParam(), "--version");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.output, std::string(GetParam()) + " " + STREVAN_VERSION + "\n");
}

TEST_P(ProgramOptionsTest, HelpShowsTheUsage) {
    const Answer answer = Ask(GetParam(), "--help");
    EXPECT_EQ(answer.exitCode, 0) << answer.output;
    const std::string usage = answer.output.substr(0, answer.output.find('\n'));
    EXPECT_NE(usage.find("sage:"), std::string::npos) << answer.output;
    EXPECT_NE(answer.output.find(std::string(GetParam()) + " --help | --version"), std::string::npos)
        << answer.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptionsTest,
                         ::testing::Values("strevan", "tolvik", "pms-request", "clientdb",
                                           "encoder-emulator"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
