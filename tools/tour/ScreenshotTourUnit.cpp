#include "tools/tour/ScreenshotTourUnit.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/AboutFormUnit.h"
#include "app/MainFormUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/ui/CardRecordsFormUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "kinds/ui/HandTestFormUnit.h"
#include "kinds/ui/MemberTestFormUnit.h"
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

// Runs the event loop for ms milliseconds.
void Settle(int ms) {
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

// One request on a connection of its own to 127.0.0.1:port, as a PMS sends
// it; waits for the answer or the close.
void Ask(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string bytes = request + std::string(1, '\0');
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            char c = 0;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\0') {
            }
        }
    }
    ::close(fd);
}

std::string IssueRequest(const char* building, const char* floor, const char* room, const char* checkIn) {
    return std::string(
               "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>R1</RegisterId>") +
           "<BuildingCode>" + building + "</BuildingCode><FloorCode>" + floor + "</FloorCode><RoomCode>" +
           room + "</RoomCode><GuestName>Guest</GuestName><CheckInDate>" + checkIn +
           "</CheckInDate><CheckInTime>14:00:00</CheckInTime><CheckOutDate>2016-03-25</CheckOutDate>"
           "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";
}

// A few requests as a PMS would send them, some answered, some failed: the
// card taken off the encoder for two of them, one with a date that cannot
// be read. Returns once the window shows a line for each.
void SendSomeRequests(TMainForm& form, const std::string& cardFile) {
    const uint16_t port = form.ListeningPort();
    auto* memo = form.findChild<QPlainTextEdit*>("InfoMemo");
    if (port == 0 || !memo)
        return;
    const int before = memo->blockCount();
    const std::string read = "<DoorRequest type=\"ReadCard\"/>";
    const std::vector<std::function<void()>> steps = {
        [&] { Ask(port, IssueRequest("00", "01", "01", "2016-03-23")); },
        [&] { Ask(port, read); },
        [&] { std::remove(cardFile.c_str()); },
        [&] { Ask(port, read); },
        [&] { Ask(port, IssueRequest("00", "02", "05", "2016-03-23")); },
        [&] { std::fclose(std::fopen(cardFile.c_str(), "wb")); },
        [&] { Ask(port, IssueRequest("01", "03", "08", "2016-02-30")); },
        [&] { Ask(port, "<DoorRequest type=\"EraseCard\"/>"); },
        [&] { Ask(port, IssueRequest("01", "03", "08", "2016-03-23")); },
    };
    int requests = 7;
    // Two on the second encoder, when there is one.
    std::vector<std::function<void()>> all = steps;
    if (const uint16_t kiosk = form.ListeningPort(1); kiosk != 0) {
        all.push_back([kiosk] { Ask(kiosk, IssueRequest("00", "01", "02", "2016-03-23")); });
        all.push_back([kiosk] { Ask(kiosk, "<DoorRequest type=\"ReadCard\"/>"); });
        requests += 2;
    }
    std::atomic<bool> done{false};
    std::thread pms([&] {
        for (const auto& step : all)
            step();
        done = true;
    });
    // The window goes on serving its events while the requests run.
    for (int i = 0; i < 200 && !(done && memo->blockCount() >= before + requests); ++i)
        Settle(50);
    pms.join();
    Settle(SettleMs);
}

void RunTour(const QString& dir, const std::string& cardFile) {
    TMainForm* form = MainForm;
    if (!form)
        return;
    QDir().mkpath(dir);
    if (!cardFile.empty())
        SendSomeRequests(*form, cardFile);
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
    // The port list as it opens.
    QTimer::singleShot(SettleMs, [dir] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* ports = dialog ? dialog->findChild<QComboBox*>("PortNameCmb") : nullptr;
        if (!ports)
            return;
        ports->showPopup();
        QTimer::singleShot(SettleMs, [dir, ports, dialog] {
            Save(ports->view()->window(), dir, "OptionFormPortList");
            ports->hidePopup();
            dialog->close();
        });
    });
    ShowLockOptionDialog();
    // As the window opens it, with every encoder to choose from.
    SaveModal(dir, "DoorlockTestForm", [form] {
        if (auto* test = form->findChild<QAction*>("TestAction"))
            test->trigger();
    });
    SaveModal(dir, "CardRecordsForm", [form] { ShowCardRecordsDialog(form, DoorlockRecordManager); });
    SaveModal(dir, "HandTestForm", [form] {
        if (TGuardedHand* hand = form->Services().Hand)
            ShowHandTestDialog(form, *hand);
    });
    SaveModal(dir, "MemberTestForm", [form] {
        if (TGuardedMember* member = form->Services().Member)
            ShowMemberTestDialog(form, *member);
    });
    SaveModal(dir, "MessageBox", [form] {
        platform::ui::MessageBox(form, TOptionForm::tr("请重新启动程序,以启用设置的参数！").toStdString(),
                                 TOptionForm::tr("提示").toStdString(), platform::ui::TMsgIcon::Information);
    });
    form->CloseWithoutPassword();
}

void WaitForMainForm(const QString& dir, const std::string& cardFile) {
    QTimer::singleShot(SettleMs, [dir, cardFile] {
        if (MainForm && MainForm->isVisible())
            RunTour(dir, cardFile);
        else
            WaitForMainForm(dir, cardFile);
    });
}

} // namespace

void StartScreenshotTour(const std::string& dir, const std::string& cardFile) {
    WaitForMainForm(QString::fromStdString(dir), cardFile);
}
