// The encoder emulator killed while requests flow through the real listener
// and the door-lock driver in this process, then started again and the port
// opened again the way the test dialog's button does it.

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "OutageChecks.h"
#include "RequestFlow.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/InterfaceW412V8Unit.h"
#include "doorlock/OptionUnit.h"
#include "doorlock/StrevanUnit.h"
#include "request/InterfaceStateUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/LogSinkUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Emulator.h"
#include "support/TempDir.h"

namespace {

using namespace faults;

constexpr int Clients = 4;

// The process-wide objects as start-up sets them, in a program directory of
// the test's own, with the real listener on a free port.
class EncoderOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateClientDb(dir_.File("Client.mdb"));
        option_.PortName = encoder_.LinkPath();
        option_.Sector = 2;
        settings_.SaveDoorlockRecord = true;
        Option = &option_;
        SysOption = &settings_;
        LogFile = &log_;
        store_ = std::make_unique<TDoorlockRecordManager>(dir_.Str());
        store_->Open();
        DoorlockRecordManager = store_.get();
        Doorlock = &driver_;
        service_ =
            std::make_unique<TDoorlockService>(devices_.get_executor(), &driver_, store_.get(), &settings_);
        ASSERT_TRUE(OpenPort()) << EncoderErrorText();
        server_ = std::make_unique<TInterfaceServer>(1, THandlerServices{nullptr, service_.get()}, &settings_,
                                                     TLogSink(log_));
        server_->Start(0);
    }

    void TearDown() override {
        if (server_)
            server_->Stop();
        TOperationNotes notes;
        driver_.ClosePort(notes);
        Doorlock = nullptr;
        DoorlockRecordManager = nullptr;
        store_.reset();
        LogFile = nullptr;
        SysOption = nullptr;
        Option = nullptr;
    }

    // The test dialog's "open port" button.
    bool OpenPort() {
        TOperationNotes notes;
        const bool opened = service_->OpenPort(notes);
        TLogSink(log_).Write(notes.LogLines);
        return opened;
    }

    std::vector<std::string> LogLines() const {
        std::ifstream in(log_.FileName, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // "yyyy-mm-dd hh:nn:ss " in front of each entry's first line.
            if (line.size() >= 20 && line[4] == '-' && line[13] == ':' && line[19] == ' ')
                line.erase(0, 20);
            lines.push_back(line);
        }
        return lines;
    }

    testsupport::TempDir dir_{"faults-encoder"};
    testsupport::Emulator encoder_{dir_.File("ttyEncoder"), dir_.File("card.bin")};
    TOption option_{dir_.File("Option.ini")};
    TSysOption settings_{dir_.File("Option.ini")};
    TLogFile log_{dir_.File("fault.LOG"), false, &settings_};
    std::unique_ptr<TDoorlockRecordManager> store_;
    TStrevan driver_{&option_};
    asio::thread_pool devices_{1};
    std::unique_ptr<TDoorlockService> service_;
    std::unique_ptr<TInterfaceServer> server_;
};

// How the encoder goes away: unplugged (killed outright) or stopped.
class EncoderOutageByStop : public EncoderOutageTest, public ::testing::WithParamInterface<int> {};

TEST_P(EncoderOutageByStop, EveryRequestAnsweredAndTheReopenedPortServesAgain) {
    TRequestFlow flow(server_->Port(), Clients);
    ASSERT_TRUE(flow.WaitForAnswers("200", 6, Clock::now()));

    encoder_.Stop(GetParam());
    const auto gone = Clock::now();
    ASSERT_TRUE(flow.WaitForAnswers("500", 6, gone));

    encoder_.Restart();
    // The test dialog's "open port" button.
    ASSERT_TRUE(OpenPort()) << EncoderErrorText();
    const auto back = Clock::now();
    ASSERT_TRUE(flow.WaitForAnswers("200", 6, back));
    flow.Stop();

    const auto exchanges = flow.Exchanges();
    const auto lines = LogLines();
    const TOutageCounts counts = CheckOutage(exchanges, back, lines, Clients);
    EXPECT_EQ(CountLines(lines, "接口加载成功"), 2u);
    // Each issue answer has its record; the store sees requests one at a time.
    server_->Stop();
    CheckIssueRecords(dir_.File("Client.mdb"), counts);
}

INSTANTIATE_TEST_SUITE_P(Stops, EncoderOutageByStop, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return info.param == SIGKILL ? "Killed" : "Terminated"; });

// While the encoder is away, opening the port fails and leaves no driver;
// requests are then answered "500" with the library's reason until the port
// is opened again.
TEST_F(EncoderOutageTest, OpeningWhileTheEncoderIsAwayFailsAndRequestsStillGetAnswers) {
    encoder_.Stop(SIGKILL);
    EXPECT_FALSE(OpenPort());
    const TAnswer read = Ask(server_->Port(), ReadRequest);
    EXPECT_EQ(read.ResultCode(), "500") << read.Text;
    const TAnswer issue = Ask(server_->Port(), IssueRequest("10", false));
    EXPECT_EQ(issue.ResultCode(), "500") << issue.Text;

    encoder_.Restart();
    ASSERT_TRUE(OpenPort()) << EncoderErrorText();
    EXPECT_EQ(Ask(server_->Port(), IssueRequest("10", false)).ResultCode(), "200");

    const auto lines = LogLines();
    EXPECT_EQ(CountLines(lines, "接口加载失败"), 1u);
    EXPECT_EQ(CountLinesStartingWith(lines, "读卡失败："), 1u);
    EXPECT_EQ(CountLinesStartingWith(lines, "发卡失败："), 1u);
}

} // namespace
