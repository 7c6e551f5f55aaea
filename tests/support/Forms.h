#pragma once

// Driving the forms in tests, with nothing but Qt and the platform's user
// interface: the operator's message boxes recorded and answered, modal
// dialogs driven from the event loop, controls found by name.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/ui/MessageBox.h"

namespace platform::ui {
// Failure messages show a recorded message box whole.
inline void PrintTo(const TMsgRequest& box, std::ostream* out) {
    *out << "{\"" << box.Text << "\", \"" << box.Caption << "\", icon " << static_cast<int>(box.Icon)
         << ", buttons " << static_cast<int>(box.Buttons) << "}";
}
} // namespace platform::ui

namespace formtest {

using Boxes = std::vector<platform::ui::TMsgRequest>;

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

} // namespace formtest
