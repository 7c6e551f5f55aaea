#pragma once

// A door-lock driver that records what it was asked, answers as told and
// notes whether the door-lock operation lock was held during each call.
// Safe to call from the listener's threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"

namespace testsupport {

class RecordingDoorlock : public TBaseDoorlock {
public:
    struct Issue {
        std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
        platform::TDateTime StartDate, StartTime, EndDate, EndTime;
        bool IsCopy;
    };

    void ShowOptionDialog() override { Note("ShowOptionDialog"); }
    bool OpenPort(TOperationNotes&) override { return Note("OpenPort") && portResult; }
    void Beep(TOperationNotes&) override { Note("Beep"); }
    bool ClosePort(TOperationNotes&) override { return Note("ClosePort") && portResult; }
    bool IssueCard(TOperationNotes& notes, std::string RegisterId, std::string BuildingCode,
                   std::string FloorCode, std::string RoomCode, std::string GuestName,
                   platform::TDateTime StartDate, platform::TDateTime StartTime, platform::TDateTime EndDate,
                   platform::TDateTime EndTime, bool IsCopy, int64_t& CardNo) override {
        std::lock_guard guard(mutex);
        Record("IssueCard");
        issues.push_back({RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, StartDate, StartTime,
                          EndDate, EndTime, IsCopy});
        if (duringIssue)
            duringIssue();
        if (!issueError.empty())
            throw platform::EConvertError(issueError);
        if (issueResult)
            CardNo = cardNo;
        else
            notes.DeviceError = deviceError;
        return issueResult;
    }
    bool ReadCard(TOperationNotes& notes, int64_t& CardNo) override {
        std::lock_guard guard(mutex);
        Record("ReadCard");
        ++reads;
        if (readResult)
            CardNo = cardNo;
        else
            notes.DeviceError = deviceError;
        return readResult;
    }
    bool EraseCard(TOperationNotes& notes) override {
        std::lock_guard guard(mutex);
        Record("EraseCard");
        ++erases;
        if (duringErase)
            duringErase();
        if (!eraseResult)
            notes.DeviceError = deviceError;
        return eraseResult;
    }

    // Every call answers result from now on.
    void AnswerAll(bool result) { portResult = issueResult = readResult = eraseResult = result; }

    std::mutex mutex; // guards the records against the listener's threads
    bool portResult = true;
    bool issueResult = true;
    bool readResult = true;
    bool eraseResult = true;
    int64_t cardNo = 201603232200000101;
    std::string issueError;            // thrown from IssueCard when set
    std::string deviceError;           // the device text of a failed card call
    std::function<void()> duringIssue; // run inside IssueCard when set
    std::function<void()> duringErase; // run inside EraseCard when set
    std::vector<std::string> calls;
    std::vector<Issue> issues;
    int reads = 0;
    int erases = 0;
    // The door-lock service over this driver, set by whoever makes it.
    const TDoorlockService* service = nullptr;
    bool alwaysLocked = true; // every call ran as an operation of that service

private:
    bool Note(const char* call) {
        std::lock_guard guard(mutex);
        Record(call);
        return true;
    }
    void Record(const char* call) {
        calls.push_back(call);
        alwaysLocked = alwaysLocked && service != nullptr && service->RunningHere();
    }
};

} // namespace testsupport
