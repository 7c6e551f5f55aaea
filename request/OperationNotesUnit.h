#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/TextUtils.h"

// What a device or store operation tells besides its result: its log lines
// in order, and the device's error text when it failed. The caller writes
// the lines (after the device is free for the next operation) and shows the
// error text, so an operation reaches neither the log nor the window itself.
struct TOperationNotes {
    std::vector<std::string> LogLines;
    std::string DeviceError;

    void Log(const std::string& own) { LogLines.push_back(own); }
    // Text from outside (a library's or a peer's data) with its control
    // characters escaped, so it can never start a line of its own.
    void Log(const std::string& own, std::string_view outside) {
        LogLines.push_back(own + platform::EscapeControls(outside));
    }
    void Append(const TOperationNotes& other) {
        LogLines.insert(LogLines.end(), other.LogLines.begin(), other.LogLines.end());
        if (!other.DeviceError.empty()) {
            DeviceError = other.DeviceError;
        }
    }
};
