// strevan --service and --data-dir as an installation runs them: from the
// build and from the package unpacked into a temporary root, beside the
// encoder emulator, under a notification socket the test listens on.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ServiceSupport.h"
#include "support/Emulator.h"
#include "support/Files.h"
#include "support/PmsClient.h"
#include "support/Process.h"
#include "support/StrevanProcess.h"
#include "support/TempDir.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const char* const ReadCardRequest = R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="ReadCard"/>)";
// Check-out lies far ahead: a new card from the native store starts now and
// must end after it starts.
const char* const IssueCardRequest =
    "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>R1</RegisterId>"
    "<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>03</RoomCode>"
    "<GuestName>Guest</GuestName><CheckInDate>2016-03-23</CheckInDate><CheckInTime>14:00:00</CheckInTime>"
    "<CheckOutDate>2096-03-25</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
    "</DoorRequest>";

// The record store in use, so an issued card leaves a room row.
std::string Settings(uint16_t port, const std::string& encoderPort) {
    return "[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
           "\n[DoorlockOption]\nPortName=" + encoderPort + "\nUseNativeDoorlockDb=1\n";
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program to its end; its exit code, -1 if it did not exit.
int RunToEnd(std::vector<std::string> args, const std::string& output) {
    TChild child(std::move(args), output);
    const int status = child.WaitExit();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The programs of an installation in a temporary root, and a data directory
// beside them.
class TInstallation {
public:
    // Copies of the build's programs and the encoder library.
    static std::unique_ptr<TInstallation> FromBuild() {
        auto installation = std::make_unique<TInstallation>();
        installation->bin_ = installation->root_.File("bin");
        std::filesystem::create_directory(installation->bin_);
        for (const char* file : {"strevan", "clientdb", "libInterfaceW412V8.so"})
            std::filesystem::copy_file(std::string(STREVAN_BIN_DIR) + "/" + file,
                                       installation->bin_ + "/" + file);
        return installation;
    }
    // The package unpacked as dpkg would put it in place (without running
    // its maintainer scripts).
    static std::unique_ptr<TInstallation> FromPackage() {
        auto installation = std::make_unique<TInstallation>();
        const std::string root = installation->root_.File("root");
        if (RunToEnd({"/usr/bin/dpkg-deb", "-x", STREVAN_DEB, root}, installation->root_.File("dpkg.txt")) !=
            0)
            throw std::runtime_error("cannot unpack " + std::string(STREVAN_DEB));
        installation->bin_ = root + "/usr/lib/strevan";
        return installation;
    }

    const std::string& Bin() const { return bin_; }
    std::string Program(const std::string& name) const { return bin_ + "/" + name; }
    std::string Data() const { return data_.Str(); }
    std::string DataFile(const std::string& name) const { return data_.File(name); }
    std::string Scratch(const std::string& name) const { return root_.File(name); }

    // What the package's installation makes: an empty Client.mdb, here with
    // the installation's own clientdb.
    void MakeStore() const {
        ASSERT_EQ(RunToEnd({Program("clientdb"), DataFile("Client.mdb")}, Scratch("clientdb.txt")), 0)
            << testsupport::GetFile(Scratch("clientdb.txt"));
    }

    // The daily log in the data directory ("" unless there is exactly one).
    std::string LogPath() const {
        std::vector<std::string> logs;
        for (const auto& name : Names(Data()))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".LOG")
                logs.push_back(name);
        return logs.size() == 1 ? DataFile(logs[0]) : std::string();
    }
    std::string Log() const { return testsupport::GetFile(LogPath()); }

private:
    testsupport::TempDir root_{"strevan-install"};
    testsupport::TempDir data_{"strevan-data"};
    std::string bin_;
};

// The command line a service manager gives, with no display at all: a
// window or a GUI application object would fail without one.
std::vector<std::string> ServiceCommand(const TInstallation& installation, const std::string& notifySocket,
                                        const std::string& dataDir) {
    return {"/usr/bin/env",
            "-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "QT_QPA_PLATFORM=xcb",
            "LC_ALL=C.UTF-8",
            "NOTIFY_SOCKET=" + notifySocket,
            "WATCHDOG_USEC=200000",
            installation.Program("strevan"),
            "--service",
            "--data-dir",
            dataDir};
}

// One request on a connection of its own (the listener closes each after
// its answer).
std::string Ask(uint16_t port, const std::string& request) {
    testsupport::PmsClient pms;
    if (!pms.Connect(port))
        return "<cannot connect>";
    return pms.Ask(request);
}

long IndexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

// The log's lines without their time stamps.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
}

int RoomRows(const std::string& database) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM T_Room", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

struct InstallationCase {
    const char* what;
    std::function<std::unique_ptr<TInstallation>()> make;
    bool fromPackage;
    int stopSignal;
};

void PrintTo(const InstallationCase& c, std::ostream* os) {
    *os << c.what;
}

class ServiceRunTest : public ::testing::TestWithParam<InstallationCase> {};

TEST_P(ServiceRunTest, AnswersTellsTheManagerAndEndsInOrderOnASignal) {
    if (GetParam().fromPackage && !(OnPath("dpkg-deb") && OnPath("dpkg-shlibdeps")))
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps are needed to build and unpack the package";
    const auto installation = GetParam().make();
    const auto programFiles = Names(installation->Bin());
    installation->MakeStore();

    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    std::ofstream(installation->DataFile("Option.ini")) << Settings(port, encoder.LinkPath());

    TNotifySocket manager(installation->Scratch("notify"));
    const std::string output = installation->Scratch("output.txt");
    TChild strevan(ServiceCommand(*installation, manager.Path(), installation->Data()), output);

    // Ready means listening: no waiting for the port after it.
    ASSERT_TRUE(WaitFor([&] { return manager.IndexOf("READY=1") >= 0 || !strevan.Running(); }, 60s))
        << testsupport::GetFile(output);
    ASSERT_GE(manager.IndexOf("READY=1"), 0) << testsupport::GetFile(output);
    const std::string read = Ask(port, ReadCardRequest);
    EXPECT_NE(read.find("<ResultCode>200</ResultCode>"), std::string::npos) << read;
    const std::string issued = Ask(port, IssueCardRequest);
    EXPECT_NE(issued.find("<ResultCode>200</ResultCode>"), std::string::npos) << issued;
    // The unit asks for a watchdog: the event loop keeps telling it.
    EXPECT_TRUE(WaitFor([&] { return manager.IndexOf("WATCHDOG=1") >= 0; }, 60s));
    EXPECT_EQ(manager.IndexOf("STOPPING=1"), -1);

    strevan.Signal(GetParam().stopSignal);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << testsupport::GetFile(output);
    EXPECT_GT(manager.IndexOf("STOPPING=1"), manager.IndexOf("READY=1"));
    EXPECT_FALSE(Listening(port));

    // In order: the port opened, the requests served, the port closed last.
    const auto lines = Lines(installation->Log());
    const long opened = IndexOf(lines, "接口加载成功");
    const long served = IndexOf(lines, "读卡成功");
    const long closed = IndexOf(lines, "卸载接口成功");
    EXPECT_GE(opened, 0) << installation->Log();
    EXPECT_GT(served, opened) << installation->Log();
    EXPECT_EQ(closed, static_cast<long>(lines.size()) - 1) << installation->Log();
    // Every log line also went to standard error, for the journal.
    const std::string journal = testsupport::GetFile(output);
    for (const auto& line : lines)
        EXPECT_NE(journal.find(line), std::string::npos) << line;

    // Everything in the data directory, nothing beside the program.
    EXPECT_EQ(RoomRows(installation->DataFile("Client.mdb")), 1);
    EXPECT_EQ(Names(installation->Bin()), programFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Installations, ServiceRunTest,
    ::testing::Values(InstallationCase{"BuildSigterm", &TInstallation::FromBuild, false, SIGTERM},
                      InstallationCase{"BuildSigint", &TInstallation::FromBuild, false, SIGINT},
                      InstallationCase{"PackageSigterm", &TInstallation::FromPackage, true, SIGTERM}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ServiceModeTest, PortThatCannotBeBoundEndsTheServiceWithAMessage) {
    const auto installation = TInstallation::FromBuild();
    installation->MakeStore();
    testsupport::Emulator encoder;
    testsupport::PortHolder taken;
    std::ofstream(installation->DataFile("Option.ini")) << Settings(taken.Port(), encoder.LinkPath());

    TNotifySocket manager(installation->Scratch("notify"));
    const std::string output = installation->Scratch("output.txt");
    TChild strevan(ServiceCommand(*installation, manager.Path(), installation->Data()), output);
    const int status = strevan.WaitExit();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;

    const std::string said = testsupport::GetFile(output);
    EXPECT_NE(said.find("the listener cannot start"), std::string::npos) << said;
    EXPECT_NE(said.find("Could not bind port " + std::to_string(taken.Port())), std::string::npos) << said;
    EXPECT_NE(installation->Log().find("Could not bind port"), std::string::npos) << installation->Log();
    EXPECT_EQ(manager.IndexOf("READY=1"), -1);
    // The driver was released on the way out.
    EXPECT_GE(IndexOf(Lines(installation->Log()), "卸载接口成功"), 0) << installation->Log();
}

TEST(ServiceModeTest, FiasKeyRecordsAreServedBesideTheXmlRequests) {
    const auto installation = TInstallation::FromBuild();
    installation->MakeStore();
    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    uint16_t fiasPort = FreePort();
    while (fiasPort == port)
        fiasPort = FreePort();
    std::ofstream(installation->DataFile("Option.ini"))
        << Settings(port, encoder.LinkPath()) << "[Fias]\nPortNo=" << fiasPort
        << "\n[FiasRooms]\n206=01,02,03\n";

    TNotifySocket manager(installation->Scratch("notify"));
    const std::string output = installation->Scratch("output.txt");
    TChild strevan(ServiceCommand(*installation, manager.Path(), installation->Data()), output);
    ASSERT_TRUE(WaitFor([&] { return manager.IndexOf("READY=1") >= 0 || !strevan.Running(); }, 60s))
        << testsupport::GetFile(output);
    ASSERT_GE(manager.IndexOf("READY=1"), 0) << testsupport::GetFile(output);

    // The operators' tool plays the PMS: the link opens, one key request goes
    // out and its answer comes back.
    const testsupport::ToolResult key = testsupport::RunTool(
        "pms-request", {"--fias", "--port", std::to_string(fiasPort), "--timeout", "20"},
        "KR|K#1|KC1|KTN|RN206|WSFO1|DA160323|TI140000|G#7|GNGuest|GA160323|GD960325|DT12:00|\n");
    EXPECT_EQ(key.exitCode, 0) << key.err;
    EXPECT_EQ(key.out.rfind("KA|ASOK|CTOK|KC1|WSFO1|DA160323|TI140000|G#7|$2", 0), 0u) << key.out;
    EXPECT_NE(key.out.find("010203|\n"), std::string::npos) << key.out;
    const std::string read = Ask(port, ReadCardRequest);
    EXPECT_NE(read.find("<ResultCode>200</ResultCode>"), std::string::npos) << read;

    strevan.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << testsupport::GetFile(output);
    EXPECT_FALSE(Listening(fiasPort));
    EXPECT_NE(
        testsupport::GetFile(output).find("strevan: FIAS key records on port " + std::to_string(fiasPort)),
        std::string::npos);
    EXPECT_EQ(RoomRows(installation->DataFile("Client.mdb")), 1);
}

TEST(DataDirectoryTest, WindowKeepsItsFilesInTheDataDirectory) {
    const auto installation = TInstallation::FromBuild();
    const auto programFiles = Names(installation->Bin());
    // Shared by a group as the package makes it: set-group-ID.
    ASSERT_EQ(::chmod(installation->Data().c_str(), 02770), 0);
    installation->MakeStore();
    testsupport::Emulator encoder;
    const uint16_t port = FreePort();
    std::ofstream(installation->DataFile("Option.ini")) << Settings(port, encoder.LinkPath());

    const std::string output = installation->Scratch("output.txt");
    TChild strevan(
        {installation->Program("strevan"), "-platform", "offscreen", "--data-dir", installation->Data()},
        output);
    ASSERT_TRUE(WaitFor([&] { return Listening(port); }, 60s)) << testsupport::GetFile(output);
    const std::string issued = Ask(port, IssueCardRequest);
    EXPECT_NE(issued.find("<ResultCode>200</ResultCode>"), std::string::npos) << issued;
    strevan.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(strevan.WaitExit(), 0)) << testsupport::GetFile(output);

    EXPECT_GE(IndexOf(Lines(installation->Log()), "卸载接口成功"), 0) << installation->Log();
    EXPECT_EQ(Names(installation->Bin()), programFiles);
    // The settings, the store and one log; the check that the directory can
    // be written leaves nothing behind.
    const auto dataFiles = Names(installation->Data());
    EXPECT_EQ(dataFiles.size(), 3u) << ::testing::PrintToString(dataFiles);
    EXPECT_EQ(dataFiles.count("Option.ini") + dataFiles.count("Client.mdb"), 2u);
    EXPECT_EQ(RoomRows(installation->DataFile("Client.mdb")), 1);
    // A data directory shared by a group: the log stays writable for it, and
    // nobody else may read it.
    struct stat log {};
    ASSERT_EQ(::stat(installation->LogPath().c_str(), &log), 0);
    EXPECT_EQ(log.st_mode & 0067, 0060);
    // The window's log lines stay in the file only.
    EXPECT_EQ(testsupport::GetFile(output).find("卸载接口成功"), std::string::npos)
        << testsupport::GetFile(output);
}

struct UnusableCase {
    const char* what;
    // Makes the unusable directory inside the given scratch directory.
    std::function<std::string(const std::string&)> make;
    const char* reason;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.what;
}

class UnusableDataDirectoryTest : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableDataDirectoryTest, StopsTheStartWithAMessageAndExitCodeOne) {
    const auto installation = TInstallation::FromBuild();
    const auto programFiles = Names(installation->Bin());
    const std::string dir = GetParam().make(installation->Scratch(""));

    std::vector<std::string> command{installation->Program("strevan"), "--service", "--data-dir", dir};
    if (::geteuid() == 0) {
        // Root writes into a read-only directory: run as a user without
        // privileges, who may read and run the program.
        ::chmod(installation->Scratch("").c_str(), 0755);
        ::chmod(installation->Bin().c_str(), 0755);
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    const std::string output = installation->Data() + "/output.txt";
    EXPECT_EQ(RunToEnd(command, output), 1);

    const std::string said = testsupport::GetFile(output);
    EXPECT_NE(said.find("strevan: cannot use the data directory " + dir + ": " + GetParam().reason),
              std::string::npos)
        << said;
    EXPECT_EQ(Names(installation->Bin()), programFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UnusableDataDirectoryTest,
    ::testing::Values(UnusableCase{"Missing", [](const std::string& scratch) { return scratch + "missing"; },
                                   "No such file or directory"},
                      UnusableCase{"RegularFile",
                                   [](const std::string& scratch) {
                                       std::ofstream(scratch + "file") << "x";
                                       return scratch + "file";
                                   },
                                   "not a directory"},
                      UnusableCase{"ReadOnly",
                                   [](const std::string& scratch) {
                                       std::filesystem::create_directory(scratch + "readonly");
                                       ::chmod((scratch + "readonly").c_str(), 0555);
                                       return scratch + "readonly";
                                   },
                                   "cannot write there: Permission denied"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
