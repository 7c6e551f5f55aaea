#pragma once

#include <string>

// The screenshot tour of strevan-screenshots: once the main window shows,
// sends it a few requests (when the encoder's card file is given, which it
// takes off and puts back so that some fail), then saves the window, its
// tool menu and each dialog, opened one after another, as PNG files into
// dir, then closes the main window without the password, ending the run.
// Needs the application object.
void StartScreenshotTour(const std::string& dir, const std::string& cardFile);
