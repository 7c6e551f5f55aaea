#pragma once

#include <string>

// A hidden hook for the screenshot script (STREVAN_SCREENSHOT_DIR): once the
// main window shows, saves it, its tool menu and each dialog, opened one
// after another, as PNG files into dir, then closes the main window without
// the password, ending the run.
void StartScreenshotTour(const std::string& dir);
