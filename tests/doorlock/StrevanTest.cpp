// TStrevan over the encoder library and the emulator: results, card numbers
// and the log lines it leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "support/Emulator.h"
#include "support/TempDir.h"

using platform::EncodeDateTime;
using platform::TDateTime;

namespace {

const std::string NoCardText = "发卡器上没有卡";

// Counts the good card operations it signals.
class BeepingStrevan : public TStrevan {
public:
    using TStrevan::TStrevan;
    void Beep(TOperationNotes&) override { ++Beeps; }
    int Beeps = 0;
};

class StrevanDriver : public ::testing::Test {
protected:
    void SetUp() override {
        option_ = std::make_unique<TOption>(dir_.File("Option.ini"));
        option_->PortName = encoder_.LinkPath();
        option_->Sector = 0;
        Option = option_.get();
        log_ = std::make_unique<TLogFile>(dir_.File("20160323.LOG"));
        driver_ = std::make_unique<BeepingStrevan>(option_.get());
    }
    void TearDown() override {
        TOperationNotes notes;
        driver_->ClosePort(notes);
        Option = nullptr;
    }

    // A driver call whose lines go to the log as the door-lock service
    // writes them, also when it throws.
    template <class TCall> auto Logged(TCall call) {
        TOperationNotes notes;
        struct TWrite {
            TOperationNotes& notes;
            TLogFile& log;
            ~TWrite() { TLogSink(log).Write(notes.LogLines); }
        } write{notes, *log_};
        return call(*driver_, notes);
    }
    bool Open() {
        return Logged([](BeepingStrevan& d, TOperationNotes& n) { return d.OpenPort(n); });
    }
    bool Close() {
        return Logged([](BeepingStrevan& d, TOperationNotes& n) { return d.ClosePort(n); });
    }
    bool Read(int64_t& cardNo) {
        return Logged([&](BeepingStrevan& d, TOperationNotes& n) { return d.ReadCard(n, cardNo); });
    }
    bool Erase() {
        return Logged([](BeepingStrevan& d, TOperationNotes& n) { return d.EraseCard(n); });
    }
    template <class... TArgs> bool IssueLogged(TArgs&&... args) {
        return Logged([&](BeepingStrevan& d, TOperationNotes& n) { return d.IssueCard(n, args...); });
    }

    // The log's lines without their time stamps.
    std::vector<std::string> LogLines() const {
        std::ifstream in(log_->FileName, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            EXPECT_GE(line.size(), 20u) << line;
            lines.push_back(line.size() >= 20 ? line.substr(20) : line);
        }
        return lines;
    }

    // What the encoder holds in a sector, read past the driver.
    TCardInfo CardOnEncoder(int32_t sector = 0) const {
        TCardInfo info{};
        const TDriverHandle handle = DriverCreate(encoder_.LinkPath().c_str(), sector);
        EXPECT_NE(0, handle);
        EXPECT_GE(ReadCardInfo(handle, &info), 0);
        DriverRefDeallocate(handle);
        return info;
    }

    bool Issue(const std::string& building, const std::string& floor, const std::string& room,
               TDateTime start, bool isCopy, int64_t& cardNo) {
        const TDateTime end = EncodeDateTime(2016, 3, 24, 12, 0);
        return IssueLogged("R1", building, floor, room, "Guest", start, start, end, end, isCopy, cardNo);
    }

    testsupport::TempDir dir_;
    testsupport::Emulator encoder_;
    std::unique_ptr<TOption> option_;
    std::unique_ptr<TLogFile> log_;
    std::unique_ptr<BeepingStrevan> driver_;
};

} // namespace

TEST_F(StrevanDriver, OpenAndCloseThePort) {
    ASSERT_TRUE(Open());
    EXPECT_NE(0, driver_->Handle());
    ASSERT_TRUE(Close());
    EXPECT_EQ(0, driver_->Handle());
    EXPECT_FALSE(Close());

    Option->PortName = "COM0";
    EXPECT_FALSE(Open());
    EXPECT_EQ(0, driver_->Handle());
    EXPECT_FALSE(Close());
    EXPECT_EQ(
        (std::vector<std::string>{"接口加载成功", "卸载接口成功", "卸载接口失败", "接口加载失败",
                                  "串口名无效：应为 COM1、COM2 等，或以 / 开头的设备路径", "卸载接口失败"}),
        LogLines());
}

TEST_F(StrevanDriver, PortThatIsNoEncoderIsLoggedWithTheLibraryText) {
    const std::string file = dir_.File("plain.txt");
    std::ofstream(file) << "not a serial line";
    struct Case {
        std::string port;
        std::string reason;
    };
    const Case cases[] = {
        {file, "无法打开或设置串口"},
        {dir_.Str(), "无法打开或设置串口"},
        {"/dev/null", "无法打开或设置串口"},
        {dir_.File("missing"), "找不到串口"},
    };
    for (const auto& c : cases) {
        Option->PortName = c.port;
        const size_t logged = LogLines().size();
        EXPECT_FALSE(Open()) << c.port;
        EXPECT_EQ(0, driver_->Handle()) << c.port;
        const auto lines = LogLines();
        ASSERT_EQ(logged + 2, lines.size()) << c.port;
        EXPECT_EQ("接口加载失败", lines[logged]) << c.port;
        EXPECT_EQ(c.reason, lines[logged + 1]) << c.port;
    }
}

TEST_F(StrevanDriver, OpenPortAgainKeepsTheEarlierDriver) {
    ASSERT_TRUE(Open());
    const TDriverHandle first = driver_->Handle();
    ASSERT_TRUE(Open());
    EXPECT_NE(first, driver_->Handle());

    // The earlier driver was not released and still reaches the encoder.
    TCardInfo info{};
    EXPECT_GE(ReadCardInfo(first, &info), 0);
    DriverRefDeallocate(first);
    int64_t cardNo = 0;
    EXPECT_TRUE(Read(cardNo));
}

TEST_F(StrevanDriver, CardNumbersOfIssueAndRead) {
    struct Case {
        const char* building;
        const char* floor;
        const char* room;
        TDateTime start;
        bool isCopy;
        int64_t issued;
        int64_t read;
        int32_t startDay, startHour, startMinute;
    };
    const TDateTime at2200 = EncodeDateTime(2016, 3, 23, 22, 0);
    const Case cases[] = {
        {"00", "01", "01", at2200, false, 201603232200000101, 201603232200011, 23, 22, 0},
        {"00", "01", "01", EncodeDateTime(2016, 3, 23, 22, 0, 59), false, 201603232200000101, 201603232200011,
         23, 22, 0},
        {"1", "2", "3", at2200, true, 201603232200123, 201603232200123, 23, 22, 0},
        {"01", "02", "03", at2200, false, 201603232200010203, 201603232200123, 23, 22, 0},
        // Rounded to the millisecond before the minute is taken.
        {"1", "2", "3", EncodeDateTime(2016, 3, 23, 23, 59, 59, 999) + 0.0006 / 86400, false, 201603240000123,
         201603240000123, 24, 0, 0},
    };
    ASSERT_TRUE(Open());
    for (const auto& c : cases) {
        const std::string name = std::string(c.building) + "/" + c.floor + "/" + c.room;
        const size_t logged = LogLines().size();
        const int beeps = driver_->Beeps;

        int64_t cardNo = 0;
        ASSERT_TRUE(Issue(c.building, c.floor, c.room, c.start, c.isCopy, cardNo)) << name;
        EXPECT_EQ(c.issued, cardNo) << name;
        const TCardInfo card = CardOnEncoder();
        EXPECT_EQ(1, card.CardType);
        EXPECT_EQ((std::vector<int32_t>{2016, 3, c.startDay, c.startHour, c.startMinute, 0}),
                  (std::vector<int32_t>{card.StartYear, card.StartMonth, card.StartDay, card.StartHour,
                                        card.StartMinute, card.SeqInMinute}))
            << name;
        EXPECT_EQ(std::stoi(c.building), card.Building) << name;
        EXPECT_EQ(std::stoi(c.floor), card.Floor) << name;
        EXPECT_EQ(std::stoi(c.room), card.Room) << name;
        EXPECT_EQ(c.isCopy ? 0 : 1, card.IsLost) << name;
        EXPECT_EQ((std::vector<int32_t>{2016, 3, 24, 12, 0, 0, 0, 0}),
                  (std::vector<int32_t>{card.EndYear, card.EndMonth, card.EndDay, card.EndHour,
                                        card.EndMinute, card.Reserved1, card.Reserved2, card.Reserved3}))
            << name;

        int64_t readNo = 0;
        ASSERT_TRUE(Read(readNo)) << name;
        EXPECT_EQ(c.read, readNo) << name;
        EXPECT_EQ(beeps + 2, driver_->Beeps) << name;

        const auto lines = LogLines();
        ASSERT_EQ(logged + 2, lines.size()) << name;
        EXPECT_EQ("发卡成功,卡号为:" + std::to_string(c.issued), lines[logged]);
        EXPECT_EQ("读卡成功,卡号为:" + std::to_string(c.read), lines[logged + 1]);
    }
}

TEST_F(StrevanDriver, CodesThatCannotFormACardNumberLeaveTheCardAlone) {
    struct Case {
        const char* building;
        const char* floor;
        const char* room;
        const char* message;
    };
    const Case cases[] = {
        {"0000", "00", "01", "'20160323220000000001' is not a valid integer value"},
        {"12", "345", "678", "'20160323220012345678' is not a valid integer value"},
        {"+1", "01", "01", "'201603232200+10101' is not a valid integer value"},
        {"00", "-1", "01", "'20160323220000-101' is not a valid integer value"},
        {"$1F", "01", "01", "'201603232200$1F0101' is not a valid integer value"},
        {"00", "01", "1 ", "'20160323220000011 ' is not a valid integer value"},
        {" 0", "01", "01", "'201603232200 00101' is not a valid integer value"},
        {"1a", "01", "01", "'1a' is not a valid integer value"},
        {"00", "", "01", "'' is not a valid integer value"},
    };
    ASSERT_TRUE(Open());
    int64_t first = 0;
    ASSERT_TRUE(Issue("00", "01", "01", EncodeDateTime(2016, 3, 23, 22, 0), false, first));
    const std::string image = encoder_.CardImage();
    const size_t logged = LogLines().size();

    for (const auto& c : cases) {
        int64_t cardNo = 42;
        try {
            Issue(c.building, c.floor, c.room, EncodeDateTime(2016, 3, 23, 22, 0), false, cardNo);
            ADD_FAILURE() << c.message << ": no error";
        } catch (const platform::EConvertError& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_EQ(42, cardNo) << c.message;
        EXPECT_EQ(image, encoder_.CardImage()) << c.message;
    }
    EXPECT_EQ(logged, LogLines().size());
    EXPECT_EQ(1, driver_->Beeps);
}

TEST_F(StrevanDriver, StaysACardCannotHoldAreRefusedBeforeTheCardIsTouched) {
    const std::string badDate =
        "发卡失败：卡片日期无效：有效期须在 2000-01-01 00:00 到 2099-12-31 23:59 之间";
    const std::string endFirst = "发卡失败：有效期无效：结束时间不在开始时间之后";
    const TDateTime at2200 = EncodeDateTime(2016, 3, 23, 22, 0);
    struct Case {
        const char* what;
        TDateTime start;
        TDateTime end;
        const char* line; // empty: the card is written
    };
    const Case cases[] = {
        {"check-out before check-in", at2200, EncodeDateTime(2016, 3, 20, 12, 0), endFirst.c_str()},
        {"end equals start", at2200, at2200, endFirst.c_str()},
        {"end within the start's minute", EncodeDateTime(2016, 3, 23, 22, 0, 10),
         EncodeDateTime(2016, 3, 23, 22, 0, 50), endFirst.c_str()},
        {"start in year 1", EncodeDateTime(1, 1, 1, 0, 0), at2200, badDate.c_str()},
        {"end in year 9999", at2200, EncodeDateTime(9999, 12, 31, 23, 59), badDate.c_str()},
        {"start before the first year", EncodeDateTime(1999, 12, 31, 23, 59), at2200, badDate.c_str()},
        {"end after the last year", at2200, EncodeDateTime(2100, 1, 1, 0, 0), badDate.c_str()},
        {"end rounded into the next century", at2200,
         EncodeDateTime(2099, 12, 31, 23, 59, 59, 999) + 0.0006 / 86400, badDate.c_str()},
        {"end beyond any calendar", at2200, 1e9, badDate.c_str()},
        {"start not a number", std::nan(""), at2200, badDate.c_str()},
        {"one minute", at2200, EncodeDateTime(2016, 3, 23, 22, 1), ""},
        {"first and last minute a card holds", EncodeDateTime(2000, 1, 1, 0, 0),
         EncodeDateTime(2099, 12, 31, 23, 59, 59), ""},
    };
    ASSERT_TRUE(Open());
    for (const auto& c : cases) {
        int64_t first = 0;
        ASSERT_TRUE(Issue("00", "01", "01", at2200, false, first)) << c.what;
        const std::string image = encoder_.CardImage();
        const size_t logged = LogLines().size();
        const int beeps = driver_->Beeps;

        int64_t cardNo = 42;
        const bool written =
            IssueLogged("R1", "00", "01", "02", "Guest", c.start, c.start, c.end, c.end, false, cardNo);
        const auto lines = LogLines();
        ASSERT_EQ(logged + 1, lines.size()) << c.what;
        if (*c.line) {
            EXPECT_FALSE(written) << c.what;
            EXPECT_EQ(42, cardNo) << c.what;
            EXPECT_EQ(image, encoder_.CardImage()) << c.what;
            EXPECT_EQ(beeps, driver_->Beeps) << c.what;
            EXPECT_EQ(c.line, lines.back()) << c.what;
        } else {
            EXPECT_TRUE(written) << c.what;
            EXPECT_EQ(2, CardOnEncoder().Room) << c.what;
            EXPECT_EQ("发卡成功,卡号为:" + std::to_string(cardNo), lines.back()) << c.what;
        }
    }
}

TEST_F(StrevanDriver, FailuresAreLoggedWithTheLibraryText) {
    int64_t cardNo = 7;
    // No driver open: the zero handle goes to the library.
    EXPECT_FALSE(Issue("00", "01", "01", EncodeDateTime(2016, 3, 23, 22, 0), false, cardNo));
    EXPECT_EQ(7, cardNo);

    ASSERT_TRUE(Open());
    encoder_.RemoveCard();
    EXPECT_FALSE(Issue("00", "01", "01", EncodeDateTime(2016, 3, 23, 22, 0), false, cardNo));
    EXPECT_FALSE(Read(cardNo));
    EXPECT_FALSE(Erase());
    EXPECT_EQ(7, cardNo);
    EXPECT_EQ(0, driver_->Beeps);

    EXPECT_EQ((std::vector<std::string>{"发卡失败：驱动句柄无效：接口未加载或已卸载", "接口加载成功",
                                        "发卡失败：" + NoCardText, "读卡失败：" + NoCardText,
                                        "注销卡失败：" + NoCardText}),
              LogLines());
}

TEST_F(StrevanDriver, EraseAndReadABlankCard) {
    Option->Sector = 4;
    ASSERT_TRUE(Open());
    int64_t cardNo = 0;
    ASSERT_TRUE(Issue("1", "2", "3", EncodeDateTime(2016, 3, 23, 22, 0), false, cardNo));
    EXPECT_EQ(3, CardOnEncoder(4).Room) << "the sector comes from the lock settings";
    EXPECT_EQ(0, CardOnEncoder(0).Room);

    ASSERT_TRUE(Erase());
    EXPECT_EQ(0, CardOnEncoder(4).Room);
    ASSERT_TRUE(Read(cardNo));
    EXPECT_EQ(0, cardNo);
    EXPECT_EQ(2, driver_->Beeps) << "erasing does not beep";
    const auto lines = LogLines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("注销卡成功", lines[2]);
    EXPECT_EQ("读卡成功,卡号为:0", lines[3]);
}

TEST_F(StrevanDriver, ReadCardWithANumberThatCannotExistRaises) {
    ASSERT_TRUE(Open());
    TCardInfo card{};
    card.StartYear = 2016;
    card.StartMonth = 3;
    card.StartDay = 23;
    card.StartHour = 22;
    card.Building = -1;
    card.Floor = 1;
    card.Room = 1;
    card.EndYear = 2016;
    card.EndMonth = 3;
    card.EndDay = 24;
    ASSERT_EQ(0, CreateGuestCard(driver_->Handle(), &card));
    int64_t cardNo = 5;
    EXPECT_THROW(Read(cardNo), platform::EConvertError);
    EXPECT_EQ(5, cardNo);
    EXPECT_EQ((std::vector<std::string>{"接口加载成功"}), LogLines());
}

TEST_F(StrevanDriver, ShowOptionDialogCallsTheUserInterface) {
    driver_->ShowOptionDialog(); // nothing set: nothing happens
    int shown = 0;
    SetOptionDialogHook([&] { ++shown; });
    driver_->ShowOptionDialog();
    SetOptionDialogHook(nullptr);
    driver_->ShowOptionDialog();
    EXPECT_EQ(1, shown);
}
