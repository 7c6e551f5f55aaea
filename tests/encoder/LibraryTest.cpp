// The encoder library against the encoder emulator: real serial I/O on a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InterfaceW412V8.h"
#include "support/Descriptors.h"
#include "support/Emulator.h"
#include "support/TempDir.h"

using testsupport::Emulator;
using testsupport::EmulatorOptions;

namespace {

// A call may wait 2 s for its device and 2 s on the line; a failing call in
// these tests waits for one of them at most.
constexpr auto CallBound = std::chrono::milliseconds(3000);

std::string LastText() {
    char buffer[129];
    std::memset(buffer, 'x', sizeof buffer);
    StrErrno(GetLastErrno(), buffer, 127);
    return buffer;
}

std::string TextOf(int32_t code) {
    char buffer[129] = {};
    StrErrno(code, buffer, 127);
    return buffer;
}

TCardInfo GuestCard(int32_t room) {
    TCardInfo info{};
    info.StartYear = 2016;
    info.StartMonth = 3;
    info.StartDay = 23;
    info.StartHour = 22;
    info.StartMinute = 0;
    info.SeqInMinute = 0;
    info.Building = 0;
    info.Floor = 1;
    info.Room = room;
    info.IsLost = 1;
    info.EndYear = 2016;
    info.EndMonth = 3;
    info.EndDay = 24;
    info.EndHour = 12;
    info.EndMinute = 0;
    return info;
}

bool SameCard(const TCardInfo& a, const TCardInfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TCardInfo Filled(int32_t value) {
    TCardInfo info;
    std::memset(&info, 0, sizeof info);
    for (int32_t* f = &info.CardType; f <= &info.Reserved3; ++f)
        *f = value;
    return info;
}

template <typename F> std::chrono::milliseconds Timed(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// One handle on the emulator's port, released at the end.
class Driver {
public:
    explicit Driver(const std::string& port, int32_t sector = 0)
        : handle_(DriverCreate(port.c_str(), sector)) {}
    ~Driver() {
        if (handle_)
            DriverRefDeallocate(handle_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    TDriverHandle Get() const { return handle_; }

private:
    TDriverHandle handle_;
};

class EncoderLibrary : public ::testing::Test {
protected:
    Emulator encoder_;
};

} // namespace

TEST_F(EncoderLibrary, IssueReadBackAndErase) {
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    EXPECT_EQ(W412_ERR_NONE, GetLastErrno());

    // A blank card reads with every field 0.
    TCardInfo read = Filled(0x55);
    ASSERT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
    EXPECT_TRUE(SameCard(TCardInfo{}, read));

    // Every field comes back exactly, extremes included; CardType is set
    // by the library.
    TCardInfo extremes = Filled(INT32_MIN);
    extremes.Room = INT32_MAX;
    extremes.Reserved3 = -1;
    // The first and the last minute a card holds.
    extremes.StartYear = W412_FIRST_YEAR;
    extremes.StartMonth = extremes.StartDay = 1;
    extremes.StartHour = extremes.StartMinute = 0;
    extremes.EndYear = W412_LAST_YEAR;
    extremes.EndMonth = 12;
    extremes.EndDay = 31;
    extremes.EndHour = 23;
    extremes.EndMinute = 59;
    const TCardInfo cards[] = {GuestCard(1), GuestCard(1017), extremes};
    for (const TCardInfo& card : cards) {
        TCardInfo written = card;
        written.CardType = 7;
        ASSERT_EQ(0, CreateGuestCard(driver.Get(), &written)) << LastText();
        EXPECT_EQ(W412_ERR_NONE, GetLastErrno());
        TCardInfo expected = card;
        expected.CardType = 1;
        read = Filled(0x55);
        ASSERT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
        EXPECT_TRUE(SameCard(expected, read)) << "room " << card.Room;
    }

    ASSERT_GE(DestroyGuestCard(driver.Get()), 0) << LastText();
    read = Filled(0x55);
    ASSERT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
    EXPECT_TRUE(SameCard(TCardInfo{}, read));
}

TEST_F(EncoderLibrary, DatesACardCannotHoldAreRefusedBeforeTheCardIsTouched) {
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    const TCardInfo first = GuestCard(1);
    ASSERT_EQ(0, CreateGuestCard(driver.Get(), &first)) << LastText();
    const std::string image = encoder_.CardImage();

    struct Case {
        const char* what;
        std::function<void(TCardInfo&)> change;
    };
    const Case cases[] = {
        {"start year 1", [](TCardInfo& c) { c.StartYear = 1; }},
        {"start year 1999", [](TCardInfo& c) { c.StartYear = 1999; }},
        {"end year 2100", [](TCardInfo& c) { c.EndYear = 2100; }},
        {"end year 9999", [](TCardInfo& c) { c.EndYear = 9999; }},
        {"negative year", [](TCardInfo& c) { c.StartYear = INT32_MIN; }},
        {"month 0", [](TCardInfo& c) { c.StartMonth = 0; }},
        {"month 13", [](TCardInfo& c) { c.EndMonth = 13; }},
        {"day 0", [](TCardInfo& c) { c.StartDay = 0; }},
        {"April 31", [](TCardInfo& c) { c.EndMonth = 4, c.EndDay = 31; }},
        {"February 29 of 2017", [](TCardInfo& c) { c.EndYear = 2017, c.EndMonth = 2, c.EndDay = 29; }},
        {"hour 24", [](TCardInfo& c) { c.StartHour = 24; }},
        {"hour -1", [](TCardInfo& c) { c.EndHour = -1; }},
        {"minute 60", [](TCardInfo& c) { c.EndMinute = 60; }},
    };
    for (const auto& c : cases) {
        TCardInfo card = GuestCard(2);
        c.change(card);
        EXPECT_EQ(-W412_ERR_BAD_DATE, CreateGuestCard(driver.Get(), &card)) << c.what;
        EXPECT_EQ(W412_ERR_BAD_DATE, GetLastErrno()) << c.what;
        EXPECT_EQ(image, encoder_.CardImage()) << c.what;
    }

    // A leap day is a date; an end before the start is the caller's affair.
    TCardInfo leap = GuestCard(3);
    leap.EndYear = 2016, leap.EndMonth = 2, leap.EndDay = 29;
    EXPECT_EQ(0, CreateGuestCard(driver.Get(), &leap)) << LastText();
}

TEST_F(EncoderLibrary, EachSectorKeepsItsOwnData) {
    Driver sector1(encoder_.LinkPath(), 1);
    Driver sector2(encoder_.LinkPath(), 2);
    Driver sector15(encoder_.LinkPath(), 15);
    ASSERT_NE(0, sector1.Get()) << LastText();
    ASSERT_NE(0, sector2.Get()) << LastText();
    ASSERT_NE(0, sector15.Get()) << LastText();

    const TCardInfo card1 = GuestCard(101);
    const TCardInfo card15 = GuestCard(1515);
    ASSERT_EQ(0, CreateGuestCard(sector1.Get(), &card1)) << LastText();
    ASSERT_EQ(0, CreateGuestCard(sector15.Get(), &card15)) << LastText();

    TCardInfo read{};
    ASSERT_GE(ReadCardInfo(sector2.Get(), &read), 0) << LastText();
    EXPECT_TRUE(SameCard(TCardInfo{}, read)) << "sector 2 must read blank";
    ASSERT_GE(ReadCardInfo(sector1.Get(), &read), 0);
    EXPECT_EQ(101, read.Room);
    ASSERT_GE(ReadCardInfo(sector15.Get(), &read), 0);
    EXPECT_EQ(1515, read.Room);

    // Erasing one sector leaves the others.
    ASSERT_GE(DestroyGuestCard(sector1.Get()), 0) << LastText();
    ASSERT_GE(ReadCardInfo(sector15.Get(), &read), 0);
    EXPECT_EQ(1515, read.Room);
}

TEST_F(EncoderLibrary, NoCardFailsEveryCardCall) {
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    encoder_.RemoveCard();

    const TCardInfo card = GuestCard(1);
    TCardInfo read = Filled(0x55);
    EXPECT_GT(0, CreateGuestCard(driver.Get(), &card));
    EXPECT_EQ(W412_ERR_NO_CARD, GetLastErrno());
    EXPECT_GT(0, ReadCardInfo(driver.Get(), &read));
    EXPECT_EQ(W412_ERR_NO_CARD, GetLastErrno());
    EXPECT_TRUE(SameCard(Filled(0x55), read)) << "a failed read leaves the record alone";
    EXPECT_GT(0, DestroyGuestCard(driver.Get()));
    EXPECT_EQ(W412_ERR_NO_CARD, GetLastErrno());
    EXPECT_FALSE(encoder_.HasCard()) << "a failed write must not bring a card file into being";

    encoder_.PutBlankCard();
    EXPECT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
}

TEST(EncoderLibraryFaults, CardDroppedDuringWrite) {
    EmulatorOptions options;
    options.DropCardDuringWrite = true;
    Emulator encoder(options);
    Driver driver(encoder.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();

    const TCardInfo card = GuestCard(1);
    EXPECT_GT(0, CreateGuestCard(driver.Get(), &card));
    EXPECT_EQ(W412_ERR_CARD_REMOVED, GetLastErrno());
    EXPECT_FALSE(encoder.HasCard());
    TCardInfo read{};
    EXPECT_GT(0, ReadCardInfo(driver.Get(), &read));
    EXPECT_EQ(W412_ERR_NO_CARD, GetLastErrno());
}

TEST(EncoderLibraryFaults, WriteIsConfirmedByReadingBack) {
    EmulatorOptions options;
    options.CorruptWrites = true;
    Emulator encoder(options);
    Driver driver(encoder.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();

    const TCardInfo card = GuestCard(1);
    EXPECT_GT(0, CreateGuestCard(driver.Get(), &card));
    EXPECT_EQ(W412_ERR_WRITE_NOT_CONFIRMED, GetLastErrno());
    EXPECT_GT(0, DestroyGuestCard(driver.Get()));
    EXPECT_EQ(W412_ERR_WRITE_NOT_CONFIRMED, GetLastErrno());
}

TEST(EncoderLibraryFaults, LineNoiseIsSkipped) {
    EmulatorOptions options;
    options.Noise = true;
    Emulator encoder(options);
    Driver driver(encoder.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    for (int room = 1; room <= 20; ++room) {
        const TCardInfo card = GuestCard(room);
        ASSERT_EQ(0, CreateGuestCard(driver.Get(), &card)) << LastText();
        TCardInfo read{};
        ASSERT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
        EXPECT_EQ(room, read.Room);
    }
    EXPECT_GE(DestroyGuestCard(driver.Get()), 0) << LastText();
}

TEST(EncoderLibraryFaults, SilentEncoderFailsWithinTheBound) {
    EmulatorOptions silent;
    silent.Silent = true;
    Emulator encoder(silent);
    TDriverHandle handle = 1;
    const auto took = Timed([&] { handle = DriverCreate(encoder.LinkPath().c_str(), 0); });
    EXPECT_EQ(0, handle);
    EXPECT_EQ(W412_ERR_NOT_ANSWERING, GetLastErrno());
    EXPECT_LT(took, CallBound);

    // An encoder that goes quiet while a driver is open.
    encoder.Restart(EmulatorOptions{});
    Driver driver(encoder.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    encoder.Restart(silent);
    const TCardInfo card = GuestCard(1);
    TCardInfo read{};
    const std::function<int32_t()> calls[] = {
        [&] { return CreateGuestCard(driver.Get(), &card); },
        [&] { return ReadCardInfo(driver.Get(), &read); },
        [&] { return DestroyGuestCard(driver.Get()); },
    };
    for (const auto& call : calls) {
        int32_t result = 0;
        const auto t = Timed([&] { result = call(); });
        EXPECT_GT(0, result);
        EXPECT_EQ(W412_ERR_NOT_ANSWERING, GetLastErrno());
        EXPECT_LT(t, CallBound);
    }
}

// Two encoders of one program: a call that waits on a silent encoder holds
// up nothing on the other.
TEST(EncoderLibraryDevices, CardCallsOnTwoDevicesDoNotWaitForEachOther) {
    Emulator quiet;
    Emulator busy;
    Driver waiting(quiet.LinkPath());
    Driver serving(busy.LinkPath());
    ASSERT_NE(0, waiting.Get()) << LastText();
    ASSERT_NE(0, serving.Get()) << LastText();
    EmulatorOptions silent;
    silent.Silent = true;
    quiet.Restart(silent);

    std::atomic<bool> asking{false};
    std::atomic<bool> answered{false};
    std::thread stuck([&] {
        TCardInfo info{};
        asking = true;
        EXPECT_GT(0, ReadCardInfo(waiting.Get(), &info));
        EXPECT_EQ(W412_ERR_NOT_ANSWERING, GetLastErrno());
        answered = true;
    });
    while (!asking) {
        std::this_thread::yield();
    }
    // Many reads, so the other call is surely inside the library meanwhile.
    for (int i = 0; i < 50; ++i) {
        TCardInfo info{};
        ASSERT_GE(ReadCardInfo(serving.Get(), &info), 0) << LastText();
    }
    EXPECT_FALSE(answered) << "the reads waited for the silent encoder";
    stuck.join();
}

TEST_F(EncoderLibrary, EncoderStoppedMidSessionAndBack) {
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    const TCardInfo card = GuestCard(5);
    ASSERT_EQ(0, CreateGuestCard(driver.Get(), &card)) << LastText();

    encoder_.Stop();
    TCardInfo read{};
    const std::function<int32_t()> calls[] = {
        [&] { return ReadCardInfo(driver.Get(), &read); },
        [&] { return CreateGuestCard(driver.Get(), &card); },
        [&] { return DestroyGuestCard(driver.Get()); },
    };
    for (const auto& call : calls) {
        int32_t result = 0;
        const auto t = Timed([&] { result = call(); });
        EXPECT_GT(0, result);
        EXPECT_EQ(W412_ERR_DISCONNECTED, GetLastErrno());
        EXPECT_LT(t, CallBound);
    }

    // Plugged in again on the same port: the open driver carries on, and the
    // card (a file) kept what was written.
    encoder_.Restart();
    ASSERT_GE(ReadCardInfo(driver.Get(), &read), 0) << LastText();
    EXPECT_EQ(5, read.Room);
}

TEST_F(EncoderLibrary, PortReopenedWithoutReleaseSharesTheDevice) {
    const TDriverHandle first = DriverCreate(encoder_.LinkPath().c_str(), 0);
    ASSERT_NE(0, first) << LastText();
    const TDriverHandle second = DriverCreate(encoder_.LinkPath().c_str(), 0);
    ASSERT_NE(0, second) << LastText();
    EXPECT_NE(first, second);

    const TCardInfo card = GuestCard(9);
    ASSERT_EQ(0, CreateGuestCard(first, &card)) << LastText();
    TCardInfo read{};
    ASSERT_GE(ReadCardInfo(second, &read), 0) << LastText();
    EXPECT_EQ(9, read.Room);

    // Dropping one reference keeps the device open for the other.
    DriverRefDeallocate(first);
    EXPECT_GT(0, ReadCardInfo(first, &read));
    EXPECT_EQ(W412_ERR_INVALID_HANDLE, GetLastErrno());
    ASSERT_GE(ReadCardInfo(second, &read), 0) << LastText();

    // With the last reference gone the port is free for another program.
    DriverRefDeallocate(second);
    EXPECT_GT(0, ReadCardInfo(second, &read));
    const int fd = ::open(encoder_.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    ::close(fd);
}

// A program the host program starts while it has the port open (the way a
// test starts an encoder emulator) gets nothing of the port.
TEST_F(EncoderLibrary, PortIsNotHandedToStartedPrograms) {
    const auto before = testsupport::InheritableDescriptors();
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get()) << LastText();
    EXPECT_EQ(testsupport::InheritableDescriptors(), before);
}

// A process being started holds a copy of every descriptor until its exec
// has closed them; a port released meanwhile is free at once all the same.
TEST_F(EncoderLibrary, ReleasedPortIsFreeWhileAProcessIsStarting) {
    const TDriverHandle handle = DriverCreate(encoder_.LinkPath().c_str(), 0);
    ASSERT_NE(0, handle) << LastText();
    int go[2];
    ASSERT_EQ(0, ::pipe2(go, O_CLOEXEC));
    // A child that has not reached its exec yet.
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(go[0]);
    DriverRefDeallocate(handle);

    const int fd = ::open(encoder_.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_LE(0, fd);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    ::close(fd);
    ::close(go[1]);
    ::waitpid(child, nullptr, 0);
}

// Runs body in a child process and gives its exit code (-1 when it did not
// exit).
int InChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that dies holding the port (a crash, a kill) leaves it free for
// the program started after it, also for one without the privileges that
// pass over a terminal's exclusive flag.
TEST_F(EncoderLibrary, PortOfAProgramThatDiedIsFreeForTheNextOne) {
    const int died = InChild([this] { return DriverCreate(encoder_.LinkPath().c_str(), 0) != 0 ? 0 : 1; });
    ASSERT_EQ(0, died);
    const int next = InChild([this] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (::syscall(SYS_capset, &header, none) != 0)
            return 100;
        return static_cast<int>(DriverCreate(encoder_.LinkPath().c_str(), 0) != 0 ? 0 : GetLastErrno());
    });
    ASSERT_NE(100, next) << "cannot give up privileges";
    EXPECT_EQ(0, next) << "the next program: " << (next > 0 ? TextOf(next) : "did not exit");
}

TEST_F(EncoderLibrary, PortHeldByAnotherProgramIsBusy) {
    const int fd = ::open(encoder_.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_EQ(0, DriverCreate(encoder_.LinkPath().c_str(), 0));
    EXPECT_EQ(W412_ERR_PORT_BUSY, GetLastErrno());
    ::close(fd);
    Driver driver(encoder_.LinkPath());
    EXPECT_NE(0, driver.Get()) << LastText();
}

TEST(EncoderLibraryCreate, BadPortsAndSectorsFailWithTheirText) {
    testsupport::TempDir dir;
    const std::string regularFile = dir.File("notatty");
    { std::ofstream(regularFile) << "x"; }
    struct Case {
        const char* port;
        int32_t sector;
        int32_t error;
    };
    const std::string missing = dir.File("missing");
    const Case cases[] = {
        {nullptr, 0, W412_ERR_BAD_PORT_NAME},
        {"", 0, W412_ERR_BAD_PORT_NAME},
        {"COM", 0, W412_ERR_BAD_PORT_NAME},
        {"COM0", 0, W412_ERR_BAD_PORT_NAME},
        {"COM01", 0, W412_ERR_BAD_PORT_NAME},
        {"COMX", 0, W412_ERR_BAD_PORT_NAME},
        {"LPT1", 0, W412_ERR_BAD_PORT_NAME},
        {"ttyS0", 0, W412_ERR_BAD_PORT_NAME},
        {" COM1", 0, W412_ERR_BAD_PORT_NAME},
        {missing.c_str(), 0, W412_ERR_PORT_NOT_FOUND},
        {regularFile.c_str(), 0, W412_ERR_PORT_SETUP},
        {missing.c_str(), -1, W412_ERR_BAD_SECTOR},
        {missing.c_str(), 16, W412_ERR_BAD_SECTOR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, DriverCreate(c.port, c.sector)) << (c.port ? c.port : "null");
        EXPECT_EQ(c.error, GetLastErrno()) << (c.port ? c.port : "null") << " sector " << c.sector;
    }
}

TEST(EncoderLibraryHandles, ZeroStaleAndMadeUpHandlesAreRefused) {
    Emulator encoder;
    const TDriverHandle released = DriverCreate(encoder.LinkPath().c_str(), 0);
    ASSERT_NE(0, released) << LastText();
    DriverRefDeallocate(released);

    const TDriverHandle handles[] = {0, released, -1, static_cast<TDriverHandle>(0x7fffdeadbeef)};
    const TCardInfo card = GuestCard(1);
    for (const TDriverHandle handle : handles) {
        TCardInfo read = Filled(0x55);
        EXPECT_GT(0, CreateGuestCard(handle, &card)) << handle;
        EXPECT_EQ(W412_ERR_INVALID_HANDLE, GetLastErrno());
        EXPECT_GT(0, ReadCardInfo(handle, &read)) << handle;
        EXPECT_EQ(W412_ERR_INVALID_HANDLE, GetLastErrno());
        EXPECT_TRUE(SameCard(Filled(0x55), read));
        EXPECT_GT(0, DestroyGuestCard(handle)) << handle;
        EXPECT_EQ(W412_ERR_INVALID_HANDLE, GetLastErrno());
        DriverRefDeallocate(handle);
        EXPECT_EQ(W412_ERR_INVALID_HANDLE, GetLastErrno());
    }

    // A null record is refused, not followed.
    Driver driver(encoder.LinkPath());
    ASSERT_NE(0, driver.Get());
    EXPECT_GT(0, CreateGuestCard(driver.Get(), nullptr));
    EXPECT_EQ(W412_ERR_BAD_ARGUMENT, GetLastErrno());
    EXPECT_GT(0, ReadCardInfo(driver.Get(), nullptr));
}

TEST_F(EncoderLibrary, SeveralThreadsAtOnce) {
    constexpr int Threads = 8;
    constexpr int Rounds = 25;
    std::atomic<int> failures{0};
    std::atomic<int> wrongData{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread its own handle and sector on the one shared device.
            Driver driver(encoder_.LinkPath(), t);
            if (!driver.Get()) {
                ++failures;
                return;
            }
            for (int round = 0; round < Rounds; ++round) {
                const TCardInfo card = GuestCard(t * 1000 + round);
                TCardInfo read{};
                if (CreateGuestCard(driver.Get(), &card) != 0 || ReadCardInfo(driver.Get(), &read) < 0) {
                    ++failures;
                    continue;
                }
                if (read.Room != t * 1000 + round)
                    ++wrongData;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, wrongData.load());
}

TEST_F(EncoderLibrary, LastErrorBelongsToTheCallingThread) {
    Driver driver(encoder_.LinkPath());
    ASSERT_NE(0, driver.Get());
    encoder_.RemoveCard();
    TCardInfo read{};
    ASSERT_GT(0, ReadCardInfo(driver.Get(), &read));

    int32_t otherThread = -1;
    std::thread([&] {
        encoder_.PutBlankCard();
        TCardInfo r{};
        ReadCardInfo(driver.Get(), &r);
        otherThread = GetLastErrno();
    }).join();
    EXPECT_EQ(W412_ERR_NONE, otherThread);
    EXPECT_EQ(W412_ERR_NO_CARD, GetLastErrno());
}

// The operator's text of every published error number.
TEST(EncoderLibraryText, EveryErrorNumberHasItsText) {
    const struct {
        int32_t error;
        const char* text;
    } cases[] = {
        {W412_ERR_NONE, "没有错误"},
        {W412_ERR_INVALID_HANDLE, "驱动句柄无效：接口未加载或已卸载"},
        {W412_ERR_BAD_ARGUMENT, "参数无效：卡数据指针为空"},
        {W412_ERR_BAD_PORT_NAME, "串口名无效：应为 COM1、COM2 等，或以 / 开头的设备路径"},
        {W412_ERR_BAD_SECTOR, "扇区号无效：应为 0 到 15"},
        {W412_ERR_PORT_NOT_FOUND, "找不到串口"},
        {W412_ERR_PORT_BUSY, "串口已被占用"},
        {W412_ERR_PORT_SETUP, "无法打开或设置串口"},
        {W412_ERR_NOT_ANSWERING, "发卡器无应答"},
        {W412_ERR_DISCONNECTED, "与发卡器的连接已断开"},
        {W412_ERR_BAD_REPLY, "发卡器应答无效"},
        {W412_ERR_NO_CARD, "发卡器上没有卡"},
        {W412_ERR_CARD_REMOVED, "操作过程中卡被移走"},
        {W412_ERR_WRITE_NOT_CONFIRMED, "写卡未确认：读回的数据与写入的不一致"},
        {W412_ERR_CARD_FAULT, "卡片读写错误"},
        {W412_ERR_INTERNAL, "接口内部错误"},
        {W412_ERR_BAD_DATE, "卡片日期无效：有效期须在 2000-01-01 00:00 到 2099-12-31 23:59 之间"},
    };
    for (const auto& c : cases) {
        char buffer[129];
        StrErrno(c.error, buffer, 127);
        EXPECT_STREQ(c.text, buffer) << c.error;
    }
}

TEST(EncoderLibraryText, StrErrnoCutsOnCharacterBoundaries) {
    const std::string full = "写卡未确认：读回的数据与写入的不一致"; // three-byte characters only
    for (int32_t capacity = 0; capacity <= static_cast<int32_t>(full.size()) + 2; ++capacity) {
        std::string buffer(static_cast<size_t>(capacity) + 8, '#');
        StrErrno(W412_ERR_WRITE_NOT_CONFIRMED, buffer.data(), capacity);
        const std::string text(buffer.c_str());
        EXPECT_LE(text.size(), static_cast<size_t>(capacity));
        EXPECT_EQ(0u, full.rfind(text, 0)) << "not a prefix at capacity " << capacity;
        // Whole characters only, and as many as fit.
        const size_t next = text.size() < full.size() ? text.size() : full.size();
        if (next < full.size()) {
            EXPECT_NE(0x80, static_cast<unsigned char>(full[next]) & 0xC0) << capacity;
            EXPECT_GT(next + 3, static_cast<size_t>(capacity))
                << "room for one more character at " << capacity;
        }
        EXPECT_EQ('#', buffer[static_cast<size_t>(capacity) + 1]) << "wrote past capacity + 1";
    }
    char buffer[129];
    StrErrno(9999, buffer, 127);
    EXPECT_STREQ("未知错误", buffer);
    StrErrno(1, nullptr, 127); // no crash
}
