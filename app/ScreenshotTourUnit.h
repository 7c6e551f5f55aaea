#pragma once

#include <string>

// The screenshot tour of strevan-screenshots: once the main window shows,
// saves it, its tool menu and each dialog, opened one after another, as PNG
// files into dir, then closes the main window without the password, ending
// the run. Needs the application object.
void StartScreenshotTour(const std::string& dir);
