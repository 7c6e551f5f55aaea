#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>

#include "app/ActivityInboxUnit.h"
#include "doorlock/EncoderStatusUnit.h"
#include "request/InterfaceStateUnit.h"
#include "server/FiasKeyHandlerUnit.h"
#include "server/InterfaceKindsUnit.h"
#include "settings/LogSinkUnit.h"

class QApplication;
class QCloseEvent;
class QEventLoop;
class QLabel;
class QTableWidget;
class TBaseDoorlock;
class TDoorlockService;
class TDoorlockSessions;
class TFiasServer;
class TInterfaceServer;

namespace Ui {
class TMainForm;
}

// The program's only main window: the listener on the kind's port (and one
// on each further encoder's port), the operator's actions, and the password
// asked before every close.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Titles the window after InterfaceKind and starts the listener over
    // services, the ones start-up built (none: every operation fails), then
    // one for each further encoder in encoders, over its own service and
    // log (the first's service is the one among services), and the FIAS
    // listener over fiasEncoders when [Fias] PortNo names a port. They
    // outlive the window. With several encoders the window lists them.
    explicit TMainForm(const THandlerServices& services = {}, std::vector<TFiasEncoder> fiasEncoders = {},
                       QWidget* owner = nullptr, TDoorlockSessions* encoders = nullptr);
    // Stops the listener.
    ~TMainForm() override;

    // Shows the window and returns once it was allowed to close.
    void ShowModal();

    // Closes the window without asking for the password (the program is
    // being ended from outside).
    void CloseWithoutPassword();

    // The first listener's port, 0 while none listens.
    uint16_t ListeningPort() const;
    // Encoder i's listener's port (0: the first), 0 while none listens.
    uint16_t ListeningPort(std::size_t encoder) const;

    // The most lines InfoMemo keeps; older ones go.
    static constexpr int MaxMemoLines = 1000;
    // The most request lines shown at one look at the activity; the window
    // looks every ActivityIntervalMs and drops older lines beyond these, so
    // a flood of requests costs the main thread little.
    static constexpr int MaxActivityLines = MaxMemoLines / 4;
    static constexpr int ActivityIntervalMs = 100;

    // The tool bar's and actions' images, by index.
    const QList<QIcon>& ImageList() const { return imageList; }

    // What the window hears of each finished request; the listener it
    // starts tells it.
    TActivityListener& Activity() { return *activityInbox; }

    // The services of the listener and the dialogs, and where they write:
    // the log start-up made.
    THandlerServices Services() const;
    TLogSink Log() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void StartServer();
    void StopServer();
    void ExitActionExecute();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void TestActionExecute();
    void CardRecordsActionExecute();
    void SetUpActions();
    void SetUpStatusBar();
    void ShowActivity();
    void AddMemoLines(const QStringList& lines);
    QString ActivityLine(const TRequestActivity& activity) const;
    void ShowListenState();
    void ShowEncoderState(const TEncoderState& state);
    void ShowLogFileState(const TLogFileState& state);
    void ShowRequestCount();
    void SetUpEncoderList();
    void ShowEncoders();

    // A further encoder's listener and why it does not listen.
    struct TEncoderListener {
        std::unique_ptr<TInterfaceServer> Server;
        QString Error;
    };

    std::unique_ptr<Ui::TMainForm> ui;
    const THandlerServices services;
    const std::vector<TFiasEncoder> fiasEncoders;
    TDoorlockSessions* const encoders;
    QList<QIcon> imageList;
    QEventLoop* modalLoop = nullptr;
    // Why nothing listens; empty while listening.
    QString listenError;
    QLabel* ListenLabel = nullptr;
    QLabel* EncoderLabel = nullptr;
    QLabel* RequestsLabel = nullptr;
    QLabel* LastRequestLabel = nullptr;
    QLabel* LogFileLabel = nullptr; // shown only while the log is not written
    // Created after the labels and released before them.
    std::unique_ptr<TActivityInbox> activityInbox;
    // With several encoders, each one's listener tells the inbox through
    // one of these, so its lines name the encoder.
    std::vector<std::unique_ptr<TEncoderActivity>> encoderActivities;
    // Released before the inbox they tell of each request.
    std::unique_ptr<TInterfaceServer> TCPServer;
    std::vector<TEncoderListener> furtherListeners;
    std::unique_ptr<TFiasServer> FiasServer; // while [Fias] PortNo names a port
    QTableWidget* EncoderList = nullptr;     // with several encoders
    bool closeWithoutPassword = false;
};

// The main window while it runs; none before and after.
extern TMainForm* MainForm;

// Sets InterfaceKind to the door lock, binds driver as Doorlock, then
// creates the main window over the services and encoders start-up built and
// the encoders as FIAS key records name them, shows it modally and releases
// it.
void RunMainWindow(QApplication& application, TBaseDoorlock* driver, const THandlerServices& services,
                   std::vector<TFiasEncoder> fiasEncoders = {}, TDoorlockSessions* encoders = nullptr);
