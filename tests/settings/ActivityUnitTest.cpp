#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/ActivityUnit.h"

namespace {

class TRecorder : public TActivityListener {
public:
    void RequestFinished(const TRequestActivity& activity) override { requests.push_back(activity); }
    void LogFileStateChanged(const TLogFileState& state) override { logFileStates.push_back(state); }

    std::vector<TRequestActivity> requests;
    std::vector<TLogFileState> logFileStates;
};

class ActivityUnitTest : public ::testing::Test {
protected:
    void SetUp() override { SetActivityListener(&recorder); }
    void TearDown() override { SetActivityListener(nullptr); }

    TRecorder recorder;
};

TEST_F(ActivityUnitTest, RequestsReachTheListenerWhileThereIsOne) {
    TRequestActivity activity;
    activity.Operation = "ReadCard";
    PublishRequestActivity(activity);
    EXPECT_TRUE(ActivityListened());
    SetActivityListener(nullptr);
    EXPECT_FALSE(ActivityListened());
    PublishRequestActivity(activity);
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].Operation, "ReadCard");
}

} // namespace
