#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/SerialPortsUnit.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Com() {
    std::vector<std::string> ports;
    for (int i = 1; i <= 9; ++i)
        ports.push_back("COM" + std::to_string(i));
    return ports;
}

class SerialPortsTest : public ::testing::Test {
public:
    TSerialDeviceRoots Roots() const { return {dir.File("dev"), dir.File("sys")}; }
    std::string Dev(const std::string& name) const { return dir.File("dev/" + name); }

    // A device node stand-in: any file will do.
    void Node(const std::string& name) {
        fs::create_directories(fs::path(Dev(name)).parent_path());
        testsupport::PutFile(Dev(name), "");
    }
    // The kernel's view: a port with hardware behind it.
    void Hardware(const std::string& name) {
        fs::create_directories(dir.File("sys/class/tty/" + name + "/device"));
    }

    void MakeEmptyDev() { fs::create_directories(Dev("")); }
    void MakeSerialWithoutSys() {
        Node("ttyS0");
        Node("ttyS1");
    }

    testsupport::TempDir dir{"strevan-serial"};
};

TEST_F(SerialPortsTest, ComNamesFirstThenByIdThenUsbAcmAndSerialPortsWithHardware) {
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2",
                             "tty1", "console", "ttyprintk"})
        Node(name);
    fs::create_directories(Dev("serial/by-id"));
    fs::create_symlink("../../ttyUSB0", Dev("serial/by-id/usb-Kelvra_W412-if00-port0"));
    fs::create_symlink("../../ttyACM0", Dev("serial/by-id/usb-Acme_Encoder-if00"));
    Hardware("ttyS1");
    Hardware("ttyS10");
    // A class entry without "device" is a port the kernel merely reserved.
    fs::create_directories(dir.File("sys/class/tty/ttyS2"));

    std::vector<std::string> expected = Com();
    for (const char* name : {"serial/by-id/usb-Acme_Encoder-if00", "serial/by-id/usb-Kelvra_W412-if00-port0",
                             "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS1", "ttyS10"})
        expected.push_back(Dev(name));
    EXPECT_EQ(SerialPortNames(Roots()), expected);
}

TEST_F(SerialPortsTest, MissingOrEmptyFoldersAddNothing) {
    struct Case {
        const char* what;
        void (SerialPortsTest::*prepare)();
    };
    const Case cases[] = {
        {"no dev folder", nullptr},
        {"empty dev folder", &SerialPortsTest::MakeEmptyDev},
        {"serial ports without sys", &SerialPortsTest::MakeSerialWithoutSys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.Path());
        fs::create_directories(dir.Path());
        if (c.prepare)
            (this->*c.prepare)();
        EXPECT_EQ(SerialPortNames(Roots()), Com());
    }
}

} // namespace
