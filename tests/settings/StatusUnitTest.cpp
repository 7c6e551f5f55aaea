#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/StatusUnit.h"

namespace {

class TRecorder : public TStatusListener {
public:
    void EncoderStateChanged(const TEncoderState& state) override { states.push_back(state); }
    void LogFileStateChanged(const TLogFileState& state) override { logFileStates.push_back(state); }

    std::vector<TEncoderState> states;
    std::vector<TLogFileState> logFileStates;
};

class StatusUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        PublishEncoderClosed();
        SetStatusListener(&recorder);
    }
    void TearDown() override { SetStatusListener(nullptr); }

    TRecorder recorder;
};

TEST_F(StatusUnitTest, EncoderStateIsHeardOnlyWhenItChanges) {
    PublishEncoderOpened("/dev/ttyUSB0");
    PublishEncoderWorking(); // no change
    PublishEncoderFailed("发卡器无应答");
    PublishEncoderFailed("发卡器无应答"); // no change
    PublishEncoderWorking();
    PublishEncoderClosed();
    PublishEncoderOpenFailed("COM3", "找不到串口");

    struct Expected {
        bool open;
        std::string port, error;
    };
    const std::vector<Expected> expected = {
        {true, "/dev/ttyUSB0", ""},  {true, "/dev/ttyUSB0", "发卡器无应答"}, {true, "/dev/ttyUSB0", ""},
        {false, "/dev/ttyUSB0", ""}, {false, "COM3", "找不到串口"},
    };
    ASSERT_EQ(recorder.states.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.states[i].Open, expected[i].open);
        EXPECT_EQ(recorder.states[i].PortName, expected[i].port);
        EXPECT_EQ(recorder.states[i].ErrorText, expected[i].error);
    }
    EXPECT_EQ(CurrentEncoderState().ErrorText, "找不到串口");
}

TEST_F(StatusUnitTest, StatesReachTheListenerWhileThereIsOne) {
    PublishEncoderOpened("/dev/ttyUSB0");
    PublishLogFileState(TLogFileState{"/var/lib/strevan/20160323.LOG"});
    SetStatusListener(nullptr);
    PublishEncoderFailed("发卡器无应答");
    PublishLogFileState(TLogFileState{});
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_EQ(recorder.states[0].PortName, "/dev/ttyUSB0");
    ASSERT_EQ(recorder.logFileStates.size(), 1u);
    EXPECT_EQ(recorder.logFileStates[0].RefusedLink, "/var/lib/strevan/20160323.LOG");
    // The latest states are kept all the same, for a listener that comes later.
    EXPECT_EQ(CurrentEncoderState().ErrorText, "发卡器无应答");
    EXPECT_EQ(CurrentLogFileState().RefusedLink, "");
}

} // namespace
