#include "app/ScreenshotTourUnit.h"

#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include "app/AboutFormUnit.h"
#include "app/MainFormUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "platform/ui/MessageBox.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"

namespace {

constexpr int SettleMs = 400;

void Save(QWidget* widget, const QString& dir, const char* name) {
    widget->grab().save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
}

// Opens a modal dialog through open and saves it once it shows; the saved
// dialog is closed, so open returns.
void SaveModal(const QString& dir, const char* name, const std::function<void()>& open) {
    QTimer::singleShot(SettleMs, [dir, name] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            Save(dialog, dir, name);
            dialog->close();
        }
    });
    open();
}

void RunTour(const QString& dir) {
    TMainForm* form = MainForm;
    if (!form)
        return;
    QDir().mkpath(dir);
    Save(form, dir, "MainForm");

    if (auto* menu = form->findChild<QMenu*>("ToolMenu")) {
        menu->popup(form->mapToGlobal(QPoint(60, 20)));
        QTimer::singleShot(SettleMs, [menu, dir] {
            Save(menu, dir, "ToolMenu");
            menu->close();
        });
        QEventLoop wait;
        QTimer::singleShot(2 * SettleMs, &wait, &QEventLoop::quit);
        wait.exec();
    }

    SaveModal(dir, "AboutForm", [] { ShowAboutDialog(); });
    SaveModal(dir, "CheckPasswordForm", [form] {
        TCheckPasswordForm dialog(form);
        dialog.exec();
    });
    SaveModal(dir, "ChangePasswordForm", [form] {
        TChangePasswordForm dialog(form);
        dialog.exec();
    });
    SaveModal(dir, "OptionForm", [] { ShowLockOptionDialog(); });
    SaveModal(dir, "DoorlockTestForm", [form] { ShowDoorlockTestDialog(form); });
    SaveModal(dir, "MessageBox", [form] {
        platform::ui::MessageBox(form, TOptionForm::tr("请重新启动程序,以启用设置的参数！").toStdString(),
                                 TOptionForm::tr("提示").toStdString(), platform::ui::TMsgIcon::Information);
    });
    form->CloseWithoutPassword();
}

void WaitForMainForm(const QString& dir) {
    QTimer::singleShot(SettleMs, [dir] {
        if (MainForm && MainForm->isVisible())
            RunTour(dir);
        else
            WaitForMainForm(dir);
    });
}

} // namespace

void StartScreenshotTour(const std::string& dir) {
    WaitForMainForm(QString::fromStdString(dir));
}
