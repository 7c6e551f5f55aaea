// The emulator program itself: its command line, its link and its card file.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EncoderProtocol.h"
#include "InterfaceW412V8.h"
#include "support/Emulator.h"
#include "support/TempDir.h"

using testsupport::Emulator;
using testsupport::EmulatorOptions;
using testsupport::TempDir;

namespace {

std::string LastText() {
    char buffer[129] = {};
    StrErrno(GetLastErrno(), buffer, 127);
    return buffer;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int32_t ReadField(const std::string& image, size_t offset) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(image.at(offset + b))) << (8 * b);
    return static_cast<int32_t>(v);
}

} // namespace

TEST(EncoderEmulator, RefusesBadCommandLines) {
    TempDir dir;
    const std::string bin = STREVAN_BIN_DIR "/encoder-emulator";
    const std::string link = dir.File("tty");
    const std::string card = dir.File("card");
    const std::string cases[] = {
        "",
        "--link " + link,
        "--card " + card,
        "--link " + link + " --card " + card + " --delay-ms",
        "--link " + link + " --card " + card + " --delay-ms -5",
        "--link " + link + " --card " + card + " --delay-ms 5x",
        "--link " + link + " --card " + card + " --frobnicate",
    };
    for (const auto& args : cases) {
        const int status = std::system((bin + " " + args + " >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_EQ(2, WEXITSTATUS(status)) << args;
        EXPECT_FALSE(IsLink(link)) << args;
    }
}

TEST(EncoderEmulator, LinkLivesAsLongAsTheEmulator) {
    TempDir dir;
    const std::string link = dir.File("tty");
    // A stale link from an emulator that was killed is replaced.
    ASSERT_EQ(0, ::symlink("/nonexistent/pts/99", link.c_str()));
    Emulator encoder(link, dir.File("card"));
    ASSERT_TRUE(IsLink(link));
    EXPECT_EQ(0u, std::filesystem::read_symlink(link).string().rfind("/dev/pts/", 0));

    // SIGINT ends it as SIGTERM does, and the link goes with it.
    const int status = encoder.Stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(IsLink(link));
}

// Pseudo-terminal numbers are handed out again at once, so a link left by a
// killed emulator would lead to the next encoder started anywhere on the
// machine; a client reconnecting through it would take that encoder, and its
// own users would find the port busy.
TEST(EncoderEmulator, AKilledEncodersPortNameNeverLeadsToTheNextEncoder) {
    TempDir dir;
    const std::string link = dir.File("tty");
    Emulator killed(link, dir.File("card"));
    killed.Stop(SIGKILL);
    Emulator next;

    EXPECT_FALSE(IsLink(link));
    const TDriverHandle stale = DriverCreate(link.c_str(), 0);
    EXPECT_EQ(0, stale);
    EXPECT_EQ("找不到串口", LastText());

    const TDriverHandle handle = DriverCreate(next.LinkPath().c_str(), 0);
    EXPECT_NE(0, handle) << LastText();
    for (const TDriverHandle h : {stale, handle})
        if (h != 0)
            DriverRefDeallocate(h);
}

TEST(EncoderEmulator, NeverReplacesAFileThatIsNotALink) {
    TempDir dir;
    const std::string notALink = dir.File("tty");
    std::ofstream(notALink) << "keep me";
    EXPECT_THROW(Emulator(notALink, dir.File("card")), std::runtime_error);
    std::ifstream in(notALink);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ("keep me", content);
}

TEST(EncoderEmulator, ClientsComingAndGoingNeverEndIt) {
    Emulator encoder;
    for (int i = 0; i < 5; ++i) {
        // Unread answers left behind, then the port closed.
        const int fd = ::open(encoder.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_LE(0, fd);
        const auto hello = encoder::protocol::EncodeFrame(1, encoder::protocol::CmdHello, {});
        EXPECT_EQ(static_cast<ssize_t>(hello.size()), ::write(fd, hello.data(), hello.size()));
        ::close(fd);

        const TDriverHandle handle = DriverCreate(encoder.LinkPath().c_str(), 0);
        ASSERT_NE(0, handle) << "round " << i << ": " << LastText();
        TCardInfo info{};
        EXPECT_GE(ReadCardInfo(handle, &info), 0) << LastText();
        DriverRefDeallocate(handle);
    }
    EXPECT_EQ(0, ::kill(encoder.Pid(), 0));
}

namespace {

// A stay from 2016-03-23 00:00 to 2016-03-24 00:00, the rest of the card 0.
TCardInfo ShortStay() {
    TCardInfo card{};
    card.StartYear = card.EndYear = 2016;
    card.StartMonth = card.EndMonth = 3;
    card.StartDay = 23;
    card.EndDay = 24;
    return card;
}

} // namespace

TEST(EncoderEmulator, CardFileHoldsEachSectorAsLittleEndianFields) {
    Emulator encoder;
    const TDriverHandle handle = DriverCreate(encoder.LinkPath().c_str(), 3);
    ASSERT_NE(0, handle) << LastText();
    TCardInfo card = ShortStay();
    card.Room = -2;
    card.Reserved3 = 0x01020304;
    ASSERT_EQ(0, CreateGuestCard(handle, &card)) << LastText();
    DriverRefDeallocate(handle);

    const std::string image = encoder.CardImage();
    ASSERT_EQ(16u * 76u, image.size());
    const size_t sector = 3 * 76;
    EXPECT_EQ(1, ReadField(image, sector + 0));           // CardType: guest card
    EXPECT_EQ(2016, ReadField(image, sector + 4));        // StartYear
    EXPECT_EQ(-2, ReadField(image, sector + 36));         // Room
    EXPECT_EQ(0x01020304, ReadField(image, sector + 72)); // Reserved3
    for (size_t i = 0; i < image.size(); ++i) {
        if (i < sector || i >= sector + 76) {
            ASSERT_EQ(0, image[i]) << "byte " << i << " outside sector 3";
        }
    }
}

TEST(EncoderEmulator, CardMovesBetweenEncoders) {
    Emulator first;
    Emulator second;
    second.RemoveCard();
    {
        const TDriverHandle handle = DriverCreate(first.LinkPath().c_str(), 0);
        ASSERT_NE(0, handle) << LastText();
        TCardInfo card = ShortStay();
        card.Room = 808;
        ASSERT_EQ(0, CreateGuestCard(handle, &card)) << LastText();
        DriverRefDeallocate(handle);
    }
    // Taken off the first encoder and put on the second.
    std::filesystem::rename(first.CardPath(), second.CardPath());
    const TDriverHandle handle = DriverCreate(second.LinkPath().c_str(), 0);
    ASSERT_NE(0, handle) << LastText();
    TCardInfo read{};
    ASSERT_GE(ReadCardInfo(handle, &read), 0) << LastText();
    EXPECT_EQ(808, read.Room);
    EXPECT_EQ(1, read.CardType);
    DriverRefDeallocate(handle);
}

TEST(EncoderEmulator, ShortAndOversizedCardFiles) {
    Emulator encoder;
    const TDriverHandle handle = DriverCreate(encoder.LinkPath().c_str(), 0);
    ASSERT_NE(0, handle) << LastText();
    TCardInfo read{};

    // A short file reads as zeros past its end.
    encoder.PutCard(std::string("\x01\x00\x00\x00\xe0\x07", 6));
    ASSERT_GE(ReadCardInfo(handle, &read), 0) << LastText();
    EXPECT_EQ(1, read.CardType);
    EXPECT_EQ(2016, read.StartYear);
    EXPECT_EQ(0, read.EndYear);

    encoder.PutCard(std::string(16 * 76 + 1, '\0'));
    EXPECT_GT(0, ReadCardInfo(handle, &read));
    EXPECT_EQ(W412_ERR_CARD_FAULT, GetLastErrno());
    DriverRefDeallocate(handle);
}

TEST(EncoderEmulator, DelayIsSpentOnEveryCardOperation) {
    EmulatorOptions options;
    options.DelayMs = 150;
    Emulator encoder(options);
    const TDriverHandle handle = DriverCreate(encoder.LinkPath().c_str(), 0);
    ASSERT_NE(0, handle) << LastText();
    TCardInfo read{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GE(ReadCardInfo(handle, &read), 0) << LastText();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    DriverRefDeallocate(handle);
}
