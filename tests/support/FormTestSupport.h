#pragma once

// Helpers for the form tests: the process-wide settings on a temporary
// program directory, the operator's message boxes recorded and answered,
// and modal dialogs driven from the event loop.

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/OptionUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/ConvertError.h"
#include "platform/ui/MessageBox.h"
#include "settings/InterfaceStateUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace formtest {

using testsupport::GetFile;
using testsupport::PutFile;

// Every operator message while it lives, each answered with answer.
class TMessageRecorder {
public:
    TMessageRecorder() {
        previous_ = platform::ui::SetMessageBoxHandler([this](const platform::ui::TMsgRequest& request) {
            messages.push_back(request);
            return answer;
        });
    }
    ~TMessageRecorder() { platform::ui::SetMessageBoxHandler(previous_); }
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    std::vector<platform::ui::TMsgRequest> messages;
    platform::ui::TMsgResult answer = platform::ui::TMsgResult::Ok;

private:
    platform::ui::TMessageBoxHandler previous_;
};

// Runs one step on each new modal dialog as it shows, in order. A modal
// dialog that stays open after its step, or that no step is left for, is
// closed after a while and counted as a failure, so no test hangs.
class TModalDriver {
public:
    using Step = std::function<void(QWidget* dialog)>;

    explicit TModalDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~TModalDriver() { timer_.stop(); }
    TModalDriver(const TModalDriver&) = delete;
    TModalDriver& operator=(const TModalDriver&) = delete;

    std::size_t StepsRun() const { return next_; }
    // objectNames of the dialogs met, in order.
    const std::vector<std::string>& Seen() const { return seen_; }

private:
    void Poll() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            idleTicks_ = 0;
            return;
        }
        if (dialog != last_ && next_ < steps_.size()) {
            idleTicks_ = 0;
            last_ = dialog;
            seen_.push_back(dialog->objectName().toStdString());
            steps_[next_++](dialog);
            return;
        }
        if (++idleTicks_ > 2000) { // about 10 s with a dialog nobody ends
            ADD_FAILURE() << "modal dialog left open: " << dialog->objectName().toStdString();
            idleTicks_ = 0;
            last_ = dialog;
            dialog->close();
        }
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t idleTicks_ = 0;
    QPointer<QWidget> last_;
    std::vector<std::string> seen_;
    QTimer timer_;
};

template <class T> T* Find(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

inline void SetText(QWidget* parent, const char* edit, const std::string& text) {
    if (auto* e = Find<QLineEdit>(parent, edit))
        e->setText(QString::fromStdString(text));
}

inline std::string Text(QWidget* parent, const char* edit) {
    auto* e = Find<QLineEdit>(parent, edit);
    return e ? e->text().toStdString() : std::string("<missing>");
}

inline void Click(QWidget* parent, const char* button) {
    if (auto* b = Find<QPushButton>(parent, button))
        b->click();
}

// Whether another thread could take the lock now (a thread must not probe a
// mutex it may hold itself).
inline bool HeldElsewhere(std::mutex& lock) {
    bool free = false;
    std::thread probe([&] {
        if (lock.try_lock()) {
            free = true;
            lock.unlock();
        }
    });
    probe.join();
    return !free;
}

// A door-lock driver that records its calls, answers as told and notes
// whether the door-lock operation lock was held during each.
class TRecordingDoorlock : public TBaseDoorlock {
public:
    struct Issue {
        std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
        platform::TDateTime StartDate, StartTime, EndDate, EndTime;
        bool IsCopy;
    };

    void ShowOptionDialog() override { calls.push_back("ShowOptionDialog"); }
    bool OpenPort() override { return Note("OpenPort"); }
    void Beep() override { Note("Beep"); }
    bool ClosePort() override { return Note("ClosePort"); }
    bool IssueCard(std::string RegisterId, std::string BuildingCode, std::string FloorCode,
                   std::string RoomCode, std::string GuestName, platform::TDateTime StartDate,
                   platform::TDateTime StartTime, platform::TDateTime EndDate, platform::TDateTime EndTime,
                   bool IsCopy, int64_t& CardNo) override {
        Note("IssueCard");
        issues.push_back({RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, StartDate, StartTime,
                          EndDate, EndTime, IsCopy});
        if (!issueError.empty())
            throw platform::EConvertError(issueError);
        if (result)
            CardNo = cardNo;
        return result;
    }
    bool ReadCard(int64_t& CardNo) override {
        Note("ReadCard");
        if (result)
            CardNo = cardNo;
        return result;
    }
    bool EraseCard() override { return Note("EraseCard"); }

    bool result = true;
    int64_t cardNo = 201603232100000101;
    std::string issueError; // thrown from IssueCard when set
    std::vector<std::string> calls;
    std::vector<Issue> issues;
    bool alwaysLocked = true; // the operation lock held in every encoder call

private:
    bool Note(const char* call) {
        calls.push_back(call);
        alwaysLocked = alwaysLocked && HeldElsewhere(DoorlockService.OperationLock());
        return result;
    }
};

// The process-wide objects on a fresh program directory: the lock and system
// settings loaded from its Option.ini (written first by the test when it
// wants one), the log, no driver, no store, kind 1. Everything is reset
// afterwards.
class TProgramFixture : public ::testing::Test {
protected:
    void SetUp() override { InterfaceKind = 1; }

    void TearDown() override {
        Doorlock = nullptr;
        DoorlockRecordManager = nullptr;
        LogFile = nullptr;
        SysOption = nullptr;
        Option = nullptr;
        InterfaceKind = 0;
        platform::SetClock({});
    }

    std::string IniPath() const { return dir.File("Option.ini"); }
    std::string LogPath() const { return dir.File("test.LOG"); }
    std::string ProgramDir() const { return dir.Str() + "/"; }

    // Creates and loads the settings objects, as start-up does.
    void LoadSettings() {
        option = std::make_unique<TOption>(IniPath());
        option->Load();
        Option = option.get();
        sysOption = std::make_unique<TSysOption>(IniPath());
        sysOption->Load();
        SysOption = sysOption.get();
        logFile = std::make_unique<TLogFile>(LogPath());
        LogFile = logFile.get();
    }

    void SetNow(platform::TDateTime now) {
        platform::SetClock([now] { return now; });
    }

    std::string LogText() const { return GetFile(LogPath()); }

    testsupport::TempDir dir{"strevan-forms"};
    std::unique_ptr<TOption> option;
    std::unique_ptr<TSysOption> sysOption;
    std::unique_ptr<TLogFile> logFile;
};

} // namespace formtest
