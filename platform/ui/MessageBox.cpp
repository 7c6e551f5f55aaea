#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace platform::ui {

namespace {

TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}

QMessageBox::Icon ToQtIcon(TMsgIcon icon) {
    switch (icon) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

TMsgResult ShowRealBox(QWidget* parent, const TMsgRequest& request) {
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setIcon(ToQtIcon(request.Icon));
    box.setWindowTitle(QString::fromStdString(request.Caption));
    box.setText(QString::fromStdString(request.Text));
    box.setTextFormat(Qt::PlainText);
    switch (request.Buttons) {
    case TMsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case TMsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case TMsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    // The buttons speak the windows' language, Chinese unless translated.
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } captions[] = {{QMessageBox::Ok, QT_TRANSLATE_NOOP("MessageBox", "确定")},
                    {QMessageBox::Cancel, QT_TRANSLATE_NOOP("MessageBox", "取消")},
                    {QMessageBox::Yes, QT_TRANSLATE_NOOP("MessageBox", "是(&Y)")},
                    {QMessageBox::No, QT_TRANSLATE_NOOP("MessageBox", "否(&N)")}};
    for (const auto& caption : captions)
        if (QAbstractButton* button = box.button(caption.button))
            button->setText(QCoreApplication::translate("MessageBox", caption.text));
    switch (box.exec()) {
    case QMessageBox::Ok:
        return TMsgResult::Ok;
    case QMessageBox::Yes:
        return TMsgResult::Yes;
    case QMessageBox::No:
        return TMsgResult::No;
    case QMessageBox::Cancel:
        return TMsgResult::Cancel;
    default:
        // The box went away without a button (its loop was ended).
        return request.Buttons == TMsgButtons::Ok      ? TMsgResult::Ok
               : request.Buttons == TMsgButtons::YesNo ? TMsgResult::No
                                                       : TMsgResult::Cancel;
    }
}

} // namespace

TMsgResult MessageBox(QWidget* parent, const std::string& text, const std::string& caption, TMsgIcon icon,
                      TMsgButtons buttons) {
    TMsgRequest request{text, caption, icon, buttons};
    // A copy, so a handler may replace itself while it runs.
    if (TMessageBoxHandler handler = Handler())
        return handler(request);
    return ShowRealBox(parent, request);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    TMessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

} // namespace platform::ui
