#include "app/MainFormUnit.h"

#include <exception>
#include <optional>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>

#include "ui_MainFormUnit.h"

#include "app/AboutFormUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "kinds/ui/HandTestFormUnit.h"
#include "kinds/ui/MemberTestFormUnit.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"

TMainForm* MainForm = nullptr;

namespace {

const char* StartLine(int kind) {
    switch (kind) {
    case 1:
        return "门锁接口监听服务器已经启动...";
    case 2:
        return "公安接口监听服务器已经启动...";
    case 3:
        return "会员卡接口监听服务器已经启动...";
    case 4:
        return "手牌接口监听服务器已经启动...";
    default:
        return nullptr;
    }
}

// ImageList, indexes 0 to 3.
const char* const ImageFiles[] = {":/images/option.png", ":/images/password.png", ":/images/about.png",
                                  ":/images/exit.png"};

// A listener failure is shown like any unhandled error, and kept in the
// log, the only record an unattended front desk leaves.
void ReportServerError(const std::exception& error) {
    WriteLogLine(error.what());
    platform::ui::ShowUnhandledError(error);
}

} // namespace

const char* InterfaceTitle(int kind) {
    switch (kind) {
    case 1:
        return "TavrinQelos门锁接口";
    case 2:
        return "TavrinQelos公安接口";
    case 3:
        return "TavrinQelos会员卡接口";
    case 4:
        return "TavrinQelos手牌接口";
    default:
        return nullptr;
    }
}

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner), ui(std::make_unique<Ui::TMainForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("MS Sans Serif", 11));
    resize(857, 442 + ui->MainMenu->sizeHint().height());
    SetUpActions();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::SetUpActions() {
    for (const char* file : ImageFiles)
        imageList.append(QIcon(QString::fromLatin1(file)));

    const auto bind = [this](QAction* action, void (TMainForm::*handler)()) {
        const int index = action->property("imageIndex").toInt();
        if (index >= 0 && index < imageList.size())
            action->setIcon(imageList[index]);
        connect(action, &QAction::triggered, this,
                [this, handler] { platform::ui::Guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(ui->ExitAction, &TMainForm::ExitActionExecute);
    bind(ui->OptionAction, &TMainForm::OptionActionExecute);
    bind(ui->ChangePasswordAction, &TMainForm::ChangePasswordActionExecute);
    bind(ui->AboutAction, &TMainForm::AboutActionExecute);
    bind(ui->TestAction, &TMainForm::TestActionExecute);

    // Menu items show their action and run it.
    const auto link = [](QAction* item, QAction* action) {
        item->setText(action->text());
        item->setIcon(action->icon());
        item->setProperty("action", QVariant::fromValue(static_cast<QObject*>(action)));
        connect(item, &QAction::triggered, action, &QAction::trigger);
    };
    link(ui->ExitMenuItem, ui->ExitAction);
    link(ui->OptionMenuItem, ui->OptionAction);
    link(ui->T1, ui->TestAction);
    link(ui->ChangePasswordMenuItem, ui->ChangePasswordAction);
    link(ui->AboutMenuItem, ui->AboutAction);
    ui->N1->setSeparator(true);

    const auto name = [this](QAction* action, const char* buttonName) {
        if (QWidget* button = ui->ToolBar->widgetForAction(action))
            button->setObjectName(QString::fromLatin1(buttonName));
    };
    name(ui->OptionAction, "OptionButton");
    name(ui->ChangePasswordAction, "ChangePasswordButton");
    name(ui->AboutAction, "HelpButton");
    name(ui->ExitAction, "ExitButton");
}

void TMainForm::FormCreate() {
    // The date and time formats ("yyyy-MM-dd", "hh:mm:ss") are fixed for the
    // whole process by platform::StrToDateTime and the Format* helpers; they
    // never follow the system's regional settings.
    if (const char* title = InterfaceTitle(InterfaceKind)) {
        QApplication::setApplicationDisplayName(QString::fromUtf8(title));
        setWindowTitle(QString::fromUtf8(title));
    }
    StartServer();
}

void TMainForm::FormDestroy() {
    StopServer();
}

void TMainForm::StartServer() {
    TCPServer = std::make_unique<TInterfaceServer>(static_cast<TMemoRef>(ui->InfoMemo));
    const int port = PortForKind(InterfaceKind);
    if (port < 0)
        return;
    try {
        TCPServer->Start(port);
    } catch (const std::exception& error) {
        // The window runs without a listener; a restart is needed.
        ReportServerError(error);
        return;
    }
    if (const char* line = StartLine(InterfaceKind))
        ui->InfoMemo->appendPlainText(QString::fromUtf8(line));
}

void TMainForm::StopServer() {
    if (!TCPServer)
        return;
    try {
        TCPServer->Stop();
    } catch (const std::exception& error) {
        ReportServerError(error);
        return;
    }
    ui->InfoMemo->appendPlainText(QString::fromUtf8("接口监听服务器已经停止。"));
}

uint16_t TMainForm::ListeningPort() const {
    return TCPServer && TCPServer->Active() ? TCPServer->Port() : 0;
}

void TMainForm::ShowModal() {
    QEventLoop loop;
    modalLoop = &loop;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    loop.exec(QEventLoop::DialogExec);
    modalLoop = nullptr;
    hide();
}

void TMainForm::CloseWithoutPassword() {
    closeWithoutPassword = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool allowed = closeWithoutPassword;
    if (!allowed)
        platform::ui::Guarded([this, &allowed] { allowed = CheckAdminPassword(this); });
    if (!allowed) {
        event->ignore();
        return;
    }
    event->accept();
    if (modalLoop)
        modalLoop->quit();
}

void TMainForm::ExitActionExecute() {
    close();
}

void TMainForm::OptionActionExecute() {
    if (!CheckAdminPassword(this))
        return;
    switch (InterfaceKind) {
    case 1:
        if (Doorlock)
            Doorlock->ShowOptionDialog();
        break;
    case 2:
        if (PoliceDevice)
            PoliceDevice->ShowOptionDialog();
        break;
    case 3:
        if (MemberDevice)
            MemberDevice->ShowOptionDialog();
        break;
    case 4:
        if (HandDevice)
            HandDevice->ShowOptionDialog();
        break;
    default:
        break;
    }
}

void TMainForm::ChangePasswordActionExecute() {
    if (CheckAdminPassword(this))
        ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute() {
    ShowAboutDialog();
}

void TMainForm::TestActionExecute() {
    switch (InterfaceKind) {
    case 1:
        if (Doorlock)
            ShowDoorlockTestDialog(this);
        break;
    case 2:
        if (PoliceDevice) {
            const std::optional<TGuest> guest = GuardedPoliceDevice.ReadGuestCopy();
            if (guest)
                platform::ui::MessageBox(this, GuestToXml(*guest), "提示", platform::ui::TMsgIcon::None);
            else
                platform::ui::MessageBox(this, "当前没有住客信息。", "提示", platform::ui::TMsgIcon::None);
        }
        break;
    case 3:
        if (MemberDevice)
            ShowMemberTestDialog(this);
        break;
    case 4:
        if (HandDevice)
            ShowHandTestDialog(this);
        break;
    default:
        break;
    }
}

void RunMainWindow(QApplication& application, TBaseDoorlock* driver) {
    InterfaceKind = 1;
    if (driver)
        Doorlock = driver;
    // application is already the process's application object: Qt has one.
    (void)application;
    // Released also when showing it ends with an error; releasing stops the
    // listener. MainForm is cleared first: nothing may reach a window that
    // is going.
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    try {
        form->ShowModal();
    } catch (...) {
        MainForm = nullptr;
        throw;
    }
    MainForm = nullptr;
}
