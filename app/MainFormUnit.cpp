#include "app/MainFormUnit.h"

#include <exception>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui_MainFormUnit.h"

#include "app/AboutFormUnit.h"
#include "app/InterfaceKindActionsUnit.h"
#include "app/StrevanCoreUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "doorlock/ui/CardRecordsFormUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/ui/Application.h"
#include "server/FiasServerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "server/InterfaceServerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"

TMainForm* MainForm = nullptr;

namespace {

// ImageList, indexes 0 to 3.
const char* const ImageFiles[] = {":/images/option.png", ":/images/password.png", ":/images/about.png",
                                  ":/images/exit.png"};

// "hh:mm:ss".
QString TimeOfDay(platform::TDateTime value) {
    const platform::DateTimeParts parts = platform::DecodeDateTime(value);
    return QString::asprintf("%02d:%02d:%02d", parts.Hour, parts.Minute, parts.Second);
}

// A text from outside (the request's type and room, an error that quotes
// the request) as part of one memo line: control characters, line breaks
// included, become blanks, so a peer cannot start lines of its own, and a
// long text is cut.
QString OneLine(const std::string& text, int limit) {
    QString line = QString::fromStdString(text);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    if (line.size() > limit) {
        // Never half of a character outside the basic plane.
        const int cut = line.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
        line = line.left(cut) + QStringLiteral("...");
    }
    return line;
}

// A listener failure is shown like any unhandled error, and kept in the
// log, the only record an unattended front desk leaves.
void ReportServerError(const std::exception& error, const TLogSink& log) {
    log.Write(error.what());
    platform::ui::ShowUnhandledError(error);
}

// The columns of the encoder list.
enum TEncoderColumn { NameColumn, ListenColumn, PortColumn, StateColumn, RequestsColumn, EncoderColumns };

void SetCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
    // Set only when it changed: the list is looked at ten times a second.
    if (item->text() != text) {
        item->setText(text);
        item->setToolTip(text);
    }
}

} // namespace

TMainForm::TMainForm(const THandlerServices& services, std::vector<TFiasEncoder> fiasEncoders, QWidget* owner,
                     TDoorlockSessions* encoders)
    : QMainWindow(owner), ui(std::make_unique<Ui::TMainForm>()), services(services),
      fiasEncoders(std::move(fiasEncoders)), encoders(encoders) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("MS Sans Serif", 11));
    resize(857, 442 + ui->MainMenu->sizeHint().height());
    SetUpActions();
    SetUpStatusBar();
    SetUpEncoderList();
    FormCreate();
    ShowEncoders();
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
    bind(ui->CardRecordsAction, &TMainForm::CardRecordsActionExecute);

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
    link(ui->CardRecordsMenuItem, ui->CardRecordsAction);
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

void TMainForm::SetUpStatusBar() {
    // Old lines go first, so a busy day cannot fill the memory.
    ui->InfoMemo->setMaximumBlockCount(MaxMemoLines);
    const auto add = [this](const char* name, int stretch) {
        auto* label = new QLabel(ui->StatusBar);
        label->setObjectName(QString::fromLatin1(name));
        ui->StatusBar->addWidget(label, stretch);
        return label;
    };
    ListenLabel = add("ListenLabel", 2);
    EncoderLabel = add("EncoderLabel", 3);
    RequestsLabel = add("RequestsLabel", 1);
    LastRequestLabel = add("LastRequestLabel", 1);
    LogFileLabel = add("LogFileLabel", 2);
    activityInbox = std::make_unique<TActivityInbox>(MaxActivityLines);
    ShowLogFileState(CurrentLogFileState());
    ShowRequestCount();
    // The activity is taken in batches, never one call per request.
    auto* activityTimer = new QTimer(this);
    connect(activityTimer, &QTimer::timeout, this, [this] { ShowActivity(); });
    activityTimer->start(ActivityIntervalMs);
    // Today's count starts again at midnight also when no request comes.
    auto* dayTimer = new QTimer(this);
    connect(dayTimer, &QTimer::timeout, this, [this] { ShowRequestCount(); });
    dayTimer->start(60 * 1000);
}

void TMainForm::ShowActivity() {
    const TActivityInbox::TBatch batch = activityInbox->Take();
    ShowEncoders();
    if (batch.LogFileChanged) {
        ShowLogFileState(CurrentLogFileState());
    }
    if (batch.Dropped == 0 && batch.Requests.empty())
        return;
    QStringList lines;
    if (batch.Dropped > 0)
        lines << tr("… 另有 %1 行未显示").arg(batch.Dropped);
    for (const TRequestActivity& activity : batch.Requests)
        lines << ActivityLine(activity);
    AddMemoLines(lines);
    ShowRequestCount();
}

void TMainForm::AddMemoLines(const QStringList& lines) {
    // The view follows the newest line unless the operator scrolled up.
    QScrollBar* bar = ui->InfoMemo->verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    const int kept = bar->value();
    // One insertion: the memo lays itself out once for the whole batch.
    ui->InfoMemo->appendPlainText(lines.join(QLatin1Char('\n')));
    bar->setValue(follow ? bar->maximum() : kept);
}

QString TMainForm::ActivityLine(const TRequestActivity& activity) const {
    QString operation;
    if (activity.Operation == "IssueCard")
        operation = tr("发卡");
    else if (activity.Operation == "ReadCard")
        operation = tr("读卡");
    else if (activity.Operation == "EraseCard")
        operation = tr("注销卡");
    else if (activity.Operation.empty())
        operation = tr("无法识别的请求");
    else
        operation = OneLine(activity.Operation, 40);
    QStringList parts{QString::fromStdString(platform::FormatDateTimeText(activity.Time)),
                      activity.Peer.empty() ? tr("未知地址") : QString::fromStdString(activity.Peer)};
    if (!activity.Encoder.empty())
        parts << tr("发卡器 %1").arg(QString::fromStdString(activity.Encoder));
    parts << operation;
    if (!activity.Room.empty())
        parts << tr("房间 %1").arg(OneLine(activity.Room, 40));
    switch (activity.Result) {
    case TRequestResult::Succeeded:
        parts << tr("成功");
        break;
    case TRequestResult::Failed:
        parts << tr("失败");
        break;
    case TRequestResult::NoAnswer:
        parts << tr("未应答");
        break;
    }
    if (activity.Result == TRequestResult::Succeeded) {
        if (activity.CardNo)
            parts << tr("卡号 %1").arg(*activity.CardNo);
    } else if (!activity.ErrorText.empty()) {
        parts << OneLine(activity.ErrorText, 200);
    }
    return parts.join(QStringLiteral("  "));
}

void TMainForm::ShowListenState() {
    if (TCPServer && TCPServer->Active()) {
        const QString address = QString::fromStdString(TCPServer->Address());
        // An IPv6 address in brackets, so the port stays apart from it.
        const QString where =
            address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2");
        ListenLabel->setText(tr("监听 %1").arg(where.arg(address).arg(TCPServer->Port())));
    } else if (!listenError.isEmpty())
        ListenLabel->setText(tr("未监听：%1").arg(listenError));
    else
        ListenLabel->setText(tr("未监听"));
}

void TMainForm::ShowEncoderState(const TEncoderState& state) {
    const QString port = QString::fromStdString(state.PortName);
    QString text;
    if (!state.ErrorText.empty())
        text = tr("发卡器：%1").arg(QString::fromStdString(state.ErrorText));
    else if (state.Open)
        text = tr("发卡器：%1 已打开").arg(port);
    else
        text = tr("发卡器：未打开");
    if (EncoderLabel->text() == text)
        return;
    EncoderLabel->setText(text);
    // The whole text, also when the bar is too narrow for it.
    EncoderLabel->setToolTip(text);
}

void TMainForm::SetUpEncoderList() {
    if (!encoders || encoders->Count() < 2)
        return;
    EncoderList = new QTableWidget(static_cast<int>(encoders->Count()), EncoderColumns);
    EncoderList->setObjectName(QStringLiteral("EncoderList"));
    EncoderList->setHorizontalHeaderLabels(
        {tr("发卡器"), tr("监听端口"), tr("串口"), tr("状态"), tr("今日请求")});
    EncoderList->verticalHeader()->hide();
    EncoderList->setSelectionMode(QAbstractItemView::NoSelection);
    EncoderList->setFocusPolicy(Qt::NoFocus);
    EncoderList->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::Stretch);
    // As tall as its rows, the memo takes the rest.
    int height = EncoderList->horizontalHeader()->sizeHint().height() + 2 * EncoderList->frameWidth();
    for (int row = 0; row < EncoderList->rowCount(); ++row)
        height += EncoderList->verticalHeader()->sectionSize(row);
    EncoderList->setFixedHeight(height);
    // The memo and the list share the middle of the window.
    auto* middle = new QWidget(this);
    auto* layout = new QVBoxLayout(middle);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    takeCentralWidget();
    layout->addWidget(ui->InfoMemo);
    layout->addWidget(EncoderList);
    setCentralWidget(middle);
}

void TMainForm::ShowEncoders() {
    ShowEncoderState(services.Doorlock ? services.Doorlock->State() : TEncoderState{});
    if (!EncoderList)
        return;
    const platform::TDateTime now = platform::Now();
    for (std::size_t i = 0; i < encoders->Count(); ++i) {
        const TDoorlockService& service = (*encoders)[i].Service();
        const TEncoderState state = service.State();
        const TInterfaceServer* server = i == 0 ? TCPServer.get() : furtherListeners[i - 1].Server.get();
        const int row = static_cast<int>(i);
        SetCell(EncoderList, row, NameColumn, QString::fromStdString(service.Name()));
        SetCell(EncoderList, row, ListenColumn,
                server && server->Active() ? QString::number(server->Port()) : tr("未监听"));
        SetCell(EncoderList, row, PortColumn, QString::fromStdString(state.PortName));
        QString condition;
        switch (service.Condition()) {
        case TEncoderCondition::Closed:
            condition = tr("未打开");
            break;
        case TEncoderCondition::Failed:
            condition = tr("加载失败");
            break;
        case TEncoderCondition::Opened:
            condition = tr("已打开");
            break;
        case TEncoderCondition::Busy:
            condition = tr("忙");
            break;
        case TEncoderCondition::Gone:
            condition = tr("已断开");
            break;
        }
        if (!state.ErrorText.empty())
            condition = tr("%1：%2").arg(condition, QString::fromStdString(state.ErrorText));
        SetCell(EncoderList, row, StateColumn, condition);
        SetCell(EncoderList, row, RequestsColumn, QString::number(server ? server->RequestsToday(now) : 0));
    }
}

void TMainForm::ShowLogFileState(const TLogFileState& state) {
    LogFileLabel->setText(
        state.RefusedLink.empty()
            ? QString()
            : tr("日志未写入：%1 是符号链接").arg(QString::fromStdString(state.RefusedLink)));
    LogFileLabel->setToolTip(LogFileLabel->text());
    LogFileLabel->setVisible(!state.RefusedLink.empty());
}

void TMainForm::ShowRequestCount() {
    const TActivityInbox::TRequestCount requests = activityInbox->RequestCount();
    RequestsLabel->setText(tr("今日请求：%1").arg(requests.Today(platform::Now())));
    LastRequestLabel->setText(requests.Last == 0 ? tr("最近请求：无")
                                                 : tr("最近请求：%1").arg(TimeOfDay(requests.Last)));
}

void TMainForm::FormCreate() {
    // The date and time formats ("yyyy-MM-dd", "hh:mm:ss") are fixed for the
    // whole process by platform::StrToDateTime and the Format* helpers; they
    // never follow the system's regional settings.
    if (const TInterfaceKindInfo* kind = FindInterfaceKind(InterfaceKind)) {
        QApplication::setApplicationDisplayName(KindText(kind->Title));
        setWindowTitle(KindText(kind->Title));
    }
    StartServer();
}

void TMainForm::FormDestroy() {
    StopServer();
}

TLogSink TMainForm::Log() const {
    return LogFile ? TLogSink(*LogFile) : TLogSink();
}

THandlerServices TMainForm::Services() const {
    THandlerServices withMemo = services;
    withMemo.Memo = static_cast<TMemoRef>(ui->InfoMemo);
    return withMemo;
}

void TMainForm::StartServer() {
    const int kind = InterfaceKind;
    // With several encoders, each listener's lines name its encoder.
    const auto activity = [this](std::size_t encoder) -> TActivityListener* {
        if (!EncoderList)
            return activityInbox.get();
        encoderActivities.push_back(
            std::make_unique<TEncoderActivity>(*activityInbox, (*encoders)[encoder].Service().Name()));
        return encoderActivities.back().get();
    };
    TCPServer = std::make_unique<TInterfaceServer>(kind, Services(), SysOption, Log(), activity(0));
    if (SysOption == nullptr || FindInterfaceKind(kind) == nullptr) {
        ShowListenState(); // no kind chosen, nothing to listen for
        return;
    }
    try {
        // Beside the XML listener, whether that one listens or not.
        FiasServer = StartFiasServer(fiasEncoders, *SysOption, Log(), activityInbox.get());
    } catch (const std::exception& error) {
        ReportServerError(error, Log());
    }
    const int port = PortForKind(SysOption, kind);
    try {
        // A port no socket can have is reported like one that is taken.
        if (port < 1 || port > 65535)
            throw std::runtime_error("Invalid port number " + std::to_string(port));
        TCPServer->Start(port);
    } catch (const std::exception& error) {
        // The window runs without a listener; a restart is needed.
        listenError = QString::fromUtf8(error.what());
        ShowListenState();
        ReportServerError(error, Log());
    }
    if (TCPServer->Active()) {
        ShowListenState();
        ui->InfoMemo->appendPlainText(KindText(FindInterfaceKind(kind)->StartLine));
    }
    // Each further encoder on its own port, with its own service and log;
    // one that cannot listen leaves the others serving.
    for (std::size_t i = 1; encoders && i < encoders->Count(); ++i) {
        TDoorlockSession& encoder = (*encoders)[i];
        THandlerServices own = Services();
        own.Doorlock = &encoder.Service();
        TEncoderListener listener{
            std::make_unique<TInterfaceServer>(kind, own, SysOption, encoder.Log(), activity(i)), {}};
        try {
            if (encoder.PortNo() < 1 || encoder.PortNo() > 65535)
                throw std::runtime_error("Invalid port number " + std::to_string(encoder.PortNo()));
            listener.Server->Start(encoder.PortNo());
        } catch (const std::exception& error) {
            listener.Error = QString::fromUtf8(error.what());
            // Named, as the encoder's log lines are.
            encoder.Log().Write(error.what());
            platform::ui::ShowUnhandledError(std::runtime_error(encoder.Log().Prefix() + error.what()));
        }
        furtherListeners.push_back(std::move(listener));
    }
}

void TMainForm::StopServer() {
    try {
        if (FiasServer)
            FiasServer->Stop();
    } catch (const std::exception& error) {
        ReportServerError(error, Log());
    }
    if (!TCPServer)
        return;
    try {
        TCPServer->Stop();
        for (TEncoderListener& listener : furtherListeners)
            listener.Server->Stop();
    } catch (const std::exception& error) {
        ReportServerError(error, Log());
        return;
    }
    ShowListenState();
    ui->InfoMemo->appendPlainText(KindText(ListenerStopLine));
}

uint16_t TMainForm::ListeningPort() const {
    return TCPServer && TCPServer->Active() ? TCPServer->Port() : 0;
}

uint16_t TMainForm::ListeningPort(std::size_t encoder) const {
    if (encoder == 0)
        return ListeningPort();
    if (encoder > furtherListeners.size())
        return 0;
    const TInterfaceServer& server = *furtherListeners[encoder - 1].Server;
    return server.Active() ? server.Port() : 0;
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
    if (const TInterfaceKindActions* actions = FindInterfaceKindActions(InterfaceKind))
        actions->Option(this);
}

void TMainForm::ChangePasswordActionExecute() {
    // Without a password the check itself sets the first one; nothing is
    // left to change then.
    const bool wasSet = AdminPasswordSet();
    if (CheckAdminPassword(this) && wasSet)
        ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute() {
    ShowAboutDialog();
}

void TMainForm::TestActionExecute() {
    TWindowServices window{Services(), {}, Log()};
    for (std::size_t i = 0; encoders && i < encoders->Count(); ++i)
        window.Encoders.push_back(&(*encoders)[i].Service());
    if (const TInterfaceKindActions* actions = FindInterfaceKindActions(InterfaceKind))
        actions->Test(this, window);
}

void TMainForm::CardRecordsActionExecute() {
    // Guest names and who made which key: for the administrator only.
    if (!CheckAdminPassword(this))
        return;
    ShowCardRecordsDialog(this, DoorlockRecordManager);
}

void RunMainWindow(QApplication& application, TBaseDoorlock* driver, const THandlerServices& services,
                   std::vector<TFiasEncoder> fiasEncoders, TDoorlockSessions* encoders) {
    InterfaceKind = 1;
    if (driver)
        Doorlock = driver;
    // application is already the process's application object: Qt has one.
    (void)application;
    // Released also when showing it ends with an error; releasing stops the
    // listener. MainForm is cleared first: nothing may reach a window that
    // is going.
    auto form = std::make_unique<TMainForm>(services, std::move(fiasEncoders), nullptr, encoders);
    MainForm = form.get();
    try {
        form->ShowModal();
    } catch (...) {
        MainForm = nullptr;
        throw;
    }
    MainForm = nullptr;
}
