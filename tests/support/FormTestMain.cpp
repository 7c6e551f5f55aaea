#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ui/Application.h"

// The forms need the application object for the whole run; off screen
// unless told otherwise (test discovery runs without the test environment).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::TApplication application(argc, argv);
    platform::ui::SetUpFonts();
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
