#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/StatusUnit.h"

namespace {

class TRecorder : public TStatusListener {
public:
    void LogFileStateChanged(const TLogFileState& state) override { logFileStates.push_back(state); }

    std::vector<TLogFileState> logFileStates;
};

class StatusUnitTest : public ::testing::Test {
protected:
    void SetUp() override { SetStatusListener(&recorder); }
    void TearDown() override { SetStatusListener(nullptr); }

    TRecorder recorder;
};

TEST_F(StatusUnitTest, StatesReachTheListenerWhileThereIsOne) {
    PublishLogFileState(TLogFileState{"/var/lib/strevan/20160323.LOG"});
    // No change, nothing heard.
    PublishLogFileState(TLogFileState{"/var/lib/strevan/20160323.LOG"});
    SetStatusListener(nullptr);
    PublishLogFileState(TLogFileState{});
    ASSERT_EQ(recorder.logFileStates.size(), 1u);
    EXPECT_EQ(recorder.logFileStates[0].RefusedLink, "/var/lib/strevan/20160323.LOG");
    // The latest state is kept all the same, for a listener that comes later.
    EXPECT_EQ(CurrentLogFileState().RefusedLink, "");
}

} // namespace
