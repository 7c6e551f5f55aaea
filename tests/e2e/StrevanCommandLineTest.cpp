// strevan's command line as a shell or a service manager gives it: unknown
// options refused in every mode before anything starts, the password set
// without a window, and an unusable data directory told without a display.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServiceSupport.h"
#include "platform/ini/IniFile.h"
#include "settings/PasswordUnit.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// strevan copied into a program directory of its own, beside a data
// directory; no display, as on a server or under a service manager.
class TStrevanCopy {
public:
    TStrevanCopy() {
        for (const char* file : {"strevan", "libInterfaceW412V8.so"})
            std::filesystem::copy_file(std::string(STREVAN_BIN_DIR) + "/" + file, program_.File(file));
    }

    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> command{"/usr/bin/env",    "-u",
                                         "DISPLAY",         "-u",
                                         "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                                         "LC_ALL=C.UTF-8",  program_.File("strevan")};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    std::string Data() const { return data_.Str(); }
    std::string Settings() const { return data_.File("Option.ini"); }
    std::set<std::string> ProgramFiles() const { return Names(program_.Str()); }
    std::set<std::string> DataFiles() const { return Names(data_.Str()); }
    std::string Scratch(const std::string& name) const { return scratch_.File(name); }
    // So a user without privileges may run the copy and reach the scratch directory.
    void OpenToOthers() const {
        ::chmod(program_.Str().c_str(), 0755);
        ::chmod(scratch_.Str().c_str(), 0755);
    }

private:
    testsupport::TempDir program_{"strevan-program"};
    testsupport::TempDir data_{"strevan-data"};
    testsupport::TempDir scratch_{"strevan-scratch"};
};

struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

TRun RunStrevan(const std::vector<std::string>& command, const std::string& input,
                const TStrevanCopy& strevan) {
    testsupport::ProcessOptions options;
    options.Stdin = strevan.Scratch("in");
    options.Stdout = strevan.Scratch("out");
    options.Stderr = strevan.Scratch("err");
    testsupport::PutFile(options.Stdin, input);
    testsupport::Process child(command, options);
    const int status = child.Wait(60s);
    TRun run;
    run.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testsupport::GetFile(options.Stdout);
    run.err = testsupport::GetFile(options.Stderr);
    return run;
}

struct RefusedCase {
    const char* what;
    std::vector<std::string> args;
    const char* culprit;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class UnknownOptionTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnknownOptionTest, UsageOnStandardErrorAndCodeTwoBeforeAnythingStarts) {
    TStrevanCopy strevan;
    const auto programFiles = strevan.ProgramFiles();
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--data-dir", strevan.Data()});
    const TRun run = RunStrevan(strevan.Command(args), "a password\n", strevan);

    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("strevan: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().culprit), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Usage: strevan"), std::string::npos) << run.err;
    // Nothing started: no log, no settings, no store, anywhere.
    EXPECT_TRUE(strevan.DataFiles().empty()) << ::testing::PrintToString(strevan.DataFiles());
    EXPECT_EQ(strevan.ProgramFiles(), programFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnknownOptionTest,
    ::testing::Values(RefusedCase{"Window", {"--bogus"}, "--bogus"},
                      RefusedCase{"WindowWithQtOptions", {"-platform", "offscreen", "--bogus"}, "--bogus"},
                      RefusedCase{"WindowStrayArgument", {"Option.ini"}, "Option.ini"},
                      RefusedCase{"Service", {"--service", "--bogus"}, "--bogus"},
                      RefusedCase{
                          "ServiceWithAQtOption", {"--service", "-platform", "offscreen"}, "-platform"},
                      RefusedCase{"SetPassword", {"--set-password", "--bogus"}, "--bogus"}),
    [](const auto& info) { return std::string(info.param.what); });

struct InputCase {
    const char* what;
    std::string input;
    std::optional<std::string> accepted; // none: refused, nothing saved
    std::string refused;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.what;
}

class SetPasswordInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(SetPasswordInputTest, TakesTheFirstLineOfStandardInputAndKeepsTheOtherSettings) {
    TStrevanCopy strevan;
    const std::string before =
        "[SysOption]\r\nPolicePortNo=9001\r\n[DoorlockOption]\r\nPortName=/dev/ttyUSB0\r\n";
    testsupport::PutFile(strevan.Settings(), before);
    const TRun run = RunStrevan(strevan.Command({"--set-password", "--data-dir", strevan.Data()}),
                                GetParam().input, strevan);

    if (!GetParam().accepted) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("nothing changed"), std::string::npos) << run.err;
        EXPECT_EQ(testsupport::GetFile(strevan.Settings()), before);
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(strevan.Settings()), std::string::npos) << run.out;
    const platform::TIniFile ini(strevan.Settings());
    const std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_TRUE(IsPasswordDigest(stored)) << stored;
    EXPECT_TRUE(PasswordMatches(*GetParam().accepted, stored));
    EXPECT_FALSE(PasswordMatches(GetParam().refused, stored));
    EXPECT_EQ(ini.ReadInteger("SysOption", "PolicePortNo", 0), 9001);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", ""), "/dev/ttyUSB0");
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), 8886) << "every system setting is saved";
    // Only the settings file: no log, no store.
    EXPECT_EQ(strevan.DataFiles(), std::set<std::string>{"Option.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SetPasswordInputTest,
    ::testing::Values(InputCase{"OneLine", "Front Desk 7\n", "Front Desk 7", "front desk 7"},
                      InputCase{"BlanksAroundAndACarriageReturn", " \tFront Desk 7 \r\n", "Front Desk 7",
                                "Front Desk 7 "},
                      InputCase{"OnlyTheFirstLine", "first\nsecond\n", "first", "second"},
                      InputCase{"WithoutALineBreak", "last", "last", ""},
                      InputCase{"AnEmptyLineIsTheEmptyPassword", "\n", "", "x"},
                      InputCase{"NoInputAtAll", "", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// The controller's end of a pseudo-terminal; the child gets the other end
// as standard input, output and error.
class TTerminal {
public:
    TTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw std::runtime_error("cannot open the pseudo-terminal's other end");
    }
    ~TTerminal() {
        CloseChildEnd();
        ::close(master_);
    }
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    int ChildEnd() const { return slave_; }
    void CloseChildEnd() {
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }

    // Reads until text has shown; false if it never did.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (seen_.find(text, offset_) == std::string::npos)
            if (!ReadSome(deadline))
                return false;
        offset_ = seen_.find(text, offset_) + text.size();
        return true;
    }
    void Type(const std::string& text) const {
        if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot type on the pseudo-terminal");
    }
    // Everything shown until the child's end closed (or a while passed).
    const std::string& Shown() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ReadSome(deadline)) {
        }
        return seen_;
    }

private:
    // False once the child's end is closed everywhere or the deadline passed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) == 0)
            return true;
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        seen_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string seen_;
    size_t offset_ = 0;
};

TEST(SetPasswordTerminalTest, AsksTwiceWithoutEchoAndSavesOnlyWhenBothAgree) {
    const struct {
        const char* what;
        const char* first;
        const char* second;
        bool saved;
    } cases[] = {
        {"the same twice", "Neu Pass 9\n", " Neu Pass 9\n", true},
        {"two different entries", "Neu Pass 9\n", "Neu Pass 8\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStrevanCopy strevan;
        TTerminal terminal;
        testsupport::ProcessOptions options;
        options.Dups = {{terminal.ChildEnd(), 0}, {terminal.ChildEnd(), 1}, {terminal.ChildEnd(), 2}};
        testsupport::Process child(strevan.Command({"--set-password", "--data-dir", strevan.Data()}),
                                   options);
        terminal.CloseChildEnd();

        // Each entry is typed after its prompt, so the echo is already off.
        ASSERT_TRUE(terminal.WaitFor("password: ")) << terminal.Shown();
        terminal.Type(c.first);
        ASSERT_TRUE(terminal.WaitFor("again: ")) << terminal.Shown();
        terminal.Type(c.second);
        const int status = child.Wait(60s);
        const std::string shown = terminal.Shown();

        EXPECT_TRUE(testsupport::ExitedWith(status, c.saved ? 0 : 1)) << shown;
        EXPECT_EQ(shown.find("Neu Pass"), std::string::npos) << "echoed: " << shown;
        if (c.saved) {
            const std::string stored =
                platform::TIniFile(strevan.Settings()).ReadString("SysOption", "Password", "");
            EXPECT_TRUE(PasswordMatches("Neu Pass 9", stored)) << stored;
        } else {
            EXPECT_NE(shown.find("the two entries differ; nothing changed"), std::string::npos) << shown;
            EXPECT_FALSE(std::filesystem::exists(strevan.Settings()));
        }
    }
}

// Without a display the window cannot show its message box: the message
// goes to standard error and the program ends with code 1, before Qt could
// abort it.
TEST(UnusableDataDirectoryWithoutDisplayTest, TellsOnStandardErrorAndEndsWithCodeOne) {
    TStrevanCopy strevan;
    const std::string missing = strevan.Scratch("missing");
    const TRun run = RunStrevan(strevan.Command({"--data-dir", missing}), "", strevan);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(
        run.err.find("strevan: cannot use the data directory " + missing + ": No such file or directory"),
        std::string::npos)
        << run.err;
}

// A user outside the directory's group is told which group to join, in
// every mode. Only root can make a user who is outside a group.
TEST(UnusableDataDirectoryGroupTest, NamesTheGroupToJoin) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user outside the directory's group";
    TStrevanCopy strevan;
    const std::string shared = strevan.Scratch("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    strevan.OpenToOthers();
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{}, {"--service"}, {"--set-password"}}) {
        SCOPED_TRACE(::testing::PrintToString(mode));
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--data-dir", shared});
        std::vector<std::string> command = strevan.Command(args);
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        const TRun run = RunStrevan(command, "x\n", strevan);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("cannot write there: Permission denied"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("members of the group root may use it: sudo adduser"), std::string::npos)
            << run.err;
    }
    EXPECT_TRUE(Names(shared).empty());
}

} // namespace
