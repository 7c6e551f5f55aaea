#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "app/AboutFormUnit.h"
#include "app/MainFormUnit.h"
#include "app/StrevanCoreUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "platform/ini/IniFile.h"
#include "settings/PasswordUnit.h"
#include "support/FormTestSupport.h"
#include "support/PmsClient.h"
#include "support/Process.h"

using namespace formtest;
using platform::ui::TMsgButtons;
using platform::ui::TMsgIcon;

namespace {

using testsupport::FreePort;
using testsupport::Listening;

class TGuestDevice : public TBasePolice {
public:
    const TGuest* ReadGuest() override { return present ? &guest : nullptr; }
    TGuest guest;
    bool present = true;
};

struct KindCase {
    int kind;
    const char* title;
    const char* portKey;
    const char* startLine;
};

const std::vector<KindCase> Kinds = {
    {1, "TavrinQelos门锁接口", "DoorlockPortNo", "门锁接口监听服务器已经启动..."},
    {2, "TavrinQelos公安接口", "PolicePortNo", "公安接口监听服务器已经启动..."},
    {3, "TavrinQelos会员卡接口", "MemberPortNo", "会员卡接口监听服务器已经启动..."},
    {4, "TavrinQelos手牌接口", "HandPortNo", "手牌接口监听服务器已经启动..."},
};

class MainFormTest : public TProgramFixture {
protected:
    void TearDown() override {
        PoliceDevice = nullptr;
        MemberDevice = nullptr;
        HandDevice = nullptr;
        TProgramFixture::TearDown();
    }

    // Settings whose every listening port is the free one given.
    void PrepareKind(int kind, uint16_t port) {
        std::string ini = "[SysOption]\n";
        for (const KindCase& k : Kinds)
            ini += std::string(k.portKey) + "=" + std::to_string(port) + "\n";
        PutFile(IniPath(), ini);
        LoadSettings();
        InterfaceKind = kind;
    }

    static std::string Memo(TMainForm& form) {
        return Find<QPlainTextEdit>(&form, "InfoMemo")->toPlainText().toStdString();
    }
    static void Trigger(TMainForm& form, const char* action) { Find<QAction>(&form, action)->trigger(); }

    // What start-up hands the window of the other kinds.
    static THandlerServices ServicesOf(TKindsSession& kinds) {
        return THandlerServices{.Memo = nullptr,
                                .Doorlock = nullptr,
                                .Hand = &kinds.Hand(),
                                .Member = &kinds.Member(),
                                .Police = &kinds.Police()};
    }

    static TModalDriver::Step Password(const std::string& entry) {
        return [entry](QWidget* dialog) {
            SetText(dialog, "edtPswd", entry);
            Click(dialog, "btnOK");
        };
    }
    static void CancelDialog(QWidget* dialog) {
        if (auto* cancel = dialog->findChild<QPushButton*>("btnCancel"))
            cancel->click();
        else
            dialog->close();
    }
};

TEST_F(MainFormTest, TitleListenerAndStartLineFollowTheKind) {
    for (const KindCase& k : Kinds) {
        SCOPED_TRACE(k.title);
        // Only the kind's own key names the free port.
        PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=1\nHandPortNo=1\nPolicePortNo=1\nMemberPortNo=1\n");
        LoadSettings();
        const uint16_t port = FreePort();
        std::string ini = GetFile(IniPath());
        ini.replace(ini.find(std::string(k.portKey) + "=1"), std::string(k.portKey).size() + 2,
                    std::string(k.portKey) + "=" + std::to_string(port));
        PutFile(IniPath(), ini);
        LoadSettings();
        InterfaceKind = k.kind;
        TMessageRecorder boxes;

        TMainForm form(Services());
        EXPECT_EQ(form.windowTitle().toStdString(), k.title);
        EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), k.title);
        EXPECT_EQ(form.ListeningPort(), port);
        EXPECT_TRUE(Listening(port));
        EXPECT_EQ(Memo(form), k.startLine);
        EXPECT_TRUE(boxes.messages.empty());
    }
}

TEST_F(MainFormTest, UnknownKindKeepsTheDesignedTitleAndDoesNotListen) {
    PrepareKind(0, FreePort());
    QGuiApplication::setApplicationDisplayName("earlier");
    TMainForm form(Services());
    EXPECT_EQ(form.windowTitle().toStdString(), "TavrinQelos公安接口");
    EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "earlier");
    EXPECT_EQ(form.ListeningPort(), 0);
    EXPECT_EQ(Memo(form), "");
}

TEST_F(MainFormTest, PortInUseIsShownAndTheWindowRunsWithoutListener) {
    testsupport::PortHolder other;
    PrepareKind(1, other.Port());
    TMessageRecorder boxes;
    TMainForm form(Services());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(boxes.messages[0].Caption, "TavrinQelos门锁接口");
    EXPECT_FALSE(boxes.messages[0].Text.empty());
    EXPECT_EQ(form.ListeningPort(), 0);
    EXPECT_EQ(Memo(form), "");
    EXPECT_NE(LogText().find(boxes.messages[0].Text), std::string::npos) << LogText();
}

TEST_F(MainFormTest, PortOutsideTheRangeIsShownLikeATakenOne) {
    for (const char* port : {"-1", "0", "65536", "2147483647"}) {
        SCOPED_TRACE(port);
        PutFile(IniPath(), std::string("[SysOption]\nDoorlockPortNo=") + port + "\n");
        LoadSettings();
        InterfaceKind = 1;
        const std::size_t logged = LogText().size();
        TMessageRecorder boxes;
        TMainForm form(Services());
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
        EXPECT_EQ(boxes.messages[0].Caption, "TavrinQelos门锁接口");
        EXPECT_EQ(boxes.messages[0].Text, std::string("Invalid port number ") + port);
        EXPECT_EQ(form.ListeningPort(), 0);
        EXPECT_EQ(Memo(form), "") << "no start line";
        EXPECT_NE(LogText().find(boxes.messages[0].Text, logged), std::string::npos) << LogText();
    }
}

TEST_F(MainFormTest, TheFiasListenerRunsBesideTheXmlOneAndStopsWithTheWindow) {
    const uint16_t port = FreePort();
    uint16_t fias = FreePort();
    while (fias == port)
        fias = FreePort();
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
                           "\n[Fias]\nPortNo=" + std::to_string(fias) + "\n");
    LoadSettings();
    InterfaceKind = 1;
    {
        TMessageRecorder boxes;
        TMainForm form(Services());
        EXPECT_TRUE(Listening(fias));
        EXPECT_EQ(form.ListeningPort(), port);
        EXPECT_TRUE(boxes.messages.empty());
    }
    EXPECT_FALSE(Listening(fias));
    EXPECT_FALSE(Listening(port));

    // A FIAS port that is taken is shown as the XML one is; the XML one listens.
    testsupport::PortHolder taken;
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
                           "\n[Fias]\nPortNo=" + std::to_string(taken.Port()) + "\n");
    LoadSettings();
    TMessageRecorder boxes;
    TMainForm form(Services());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
    EXPECT_NE(boxes.messages[0].Text.find("Could not bind port " + std::to_string(taken.Port())),
              std::string::npos)
        << boxes.messages[0].Text;
    EXPECT_EQ(form.ListeningPort(), port);
    EXPECT_EQ(Memo(form), "门锁接口监听服务器已经启动...");
}

TEST_F(MainFormTest, ControlsAndActionsByName) {
    PrepareKind(1, FreePort());
    TMainForm form(Services());
    struct ActionCase {
        const char* name;
        const char* caption;
        int image;
    };
    const std::vector<ActionCase> actions = {
        {"ExitAction", "退出(&X)", 3},
        {"OptionAction", "选项(&O)...", 0},
        {"ChangePasswordAction", "更改管理员密码(&C)", 1},
        {"AboutAction", "关于(&A)...", 2},
        {"TestAction", "测试(&T)", -1},
        {"CardRecordsAction", "卡片记录(&R)...", -1},
    };
    ASSERT_EQ(form.ImageList().size(), 4);
    for (const QIcon& image : form.ImageList())
        EXPECT_FALSE(image.pixmap(16, 16).isNull());
    for (const ActionCase& a : actions) {
        SCOPED_TRACE(a.name);
        auto* action = Find<QAction>(&form, a.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text().toStdString(), a.caption);
        EXPECT_EQ(action->property("imageIndex").toInt(), a.image);
        if (a.image >= 0)
            EXPECT_EQ(action->icon().pixmap(16, 16).toImage(),
                      form.ImageList()[a.image].pixmap(16, 16).toImage());
        else
            EXPECT_TRUE(action->icon().isNull());
    }

    struct MenuCase {
        const char* menu;
        const char* title;
        std::vector<std::pair<const char*, const char*>> items; // item, its action (none: separator)
    };
    const std::vector<MenuCase> menus = {
        {"FileMenu", "文件(&F)", {{"ExitMenuItem", "ExitAction"}}},
        {"ToolMenu",
         "工具(&T)",
         {{"OptionMenuItem", "OptionAction"},
          {"T1", "TestAction"},
          {"CardRecordsMenuItem", "CardRecordsAction"},
          {"N1", nullptr},
          {"ChangePasswordMenuItem", "ChangePasswordAction"}}},
        {"HelpMenu", "帮助(&H)", {{"AboutMenuItem", "AboutAction"}}},
    };
    auto* bar = Find<QMenuBar>(&form, "MainMenu");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(form.menuBar(), bar);
    ASSERT_EQ(bar->actions().size(), 3);
    for (std::size_t m = 0; m < menus.size(); ++m) {
        SCOPED_TRACE(menus[m].menu);
        auto* menu = Find<QMenu>(&form, menus[m].menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(bar->actions()[static_cast<int>(m)]->menu(), menu);
        EXPECT_EQ(menu->title().toStdString(), menus[m].title);
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(menus[m].items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const auto& [itemName, actionName] = menus[m].items[static_cast<std::size_t>(i)];
            QAction* item = items[i];
            EXPECT_EQ(item->objectName().toStdString(), itemName);
            if (!actionName) {
                EXPECT_TRUE(item->isSeparator());
                continue;
            }
            auto* action = Find<QAction>(&form, actionName);
            EXPECT_EQ(item->text(), action->text());
            EXPECT_EQ(item->property("action").value<QObject*>(), action);
        }
    }

    auto* toolBar = Find<QToolBar>(&form, "ToolBar");
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"OptionButton", "OptionAction"},
        {"ChangePasswordButton", "ChangePasswordAction"},
        {nullptr, nullptr},
        {"HelpButton", "AboutAction"},
        {nullptr, nullptr},
        {"ExitButton", "ExitAction"},
    };
    const QList<QAction*> onBar = toolBar->actions();
    ASSERT_EQ(onBar.size(), static_cast<qsizetype>(buttons.size()));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const auto& [buttonName, actionName] = buttons[i];
        QAction* action = onBar[static_cast<int>(i)];
        if (!buttonName) {
            EXPECT_TRUE(action->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(action, Find<QAction>(&form, actionName));
        auto* button = Find<QToolButton>(&form, buttonName);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->defaultAction(), action);
    }

    EXPECT_EQ(form.statusBar(), Find<QStatusBar>(&form, "StatusBar"));
    auto* memo = Find<QPlainTextEdit>(&form, "InfoMemo");
    ASSERT_NE(memo, nullptr);
    // The operator reads the activity and scrolls back through it.
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(MainFormTest, OptionAndTestDoNothingWhileTheKindsDeviceIsEmpty) {
    for (const KindCase& k : Kinds) {
        SCOPED_TRACE(k.title);
        PrepareKind(k.kind, FreePort());
        TMessageRecorder boxes;
        TMainForm form(Services());
        TModalDriver dialogs({Password(Initial())});
        Trigger(form, "TestAction");
        Trigger(form, "OptionAction");
        EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"CheckPasswordForm"});
        EXPECT_TRUE(boxes.messages.empty());
    }
}

TEST_F(MainFormTest, DoorlockActionsReachTheDriverTheOptionOneAfterThePassword) {
    PrepareKind(1, FreePort());
    testsupport::RecordingDoorlock driver;
    Doorlock = &driver;
    BindService();
    TMessageRecorder boxes;
    TMainForm form(Services());
    {
        // The test dialog opens without a password.
        TModalDriver dialogs({CancelDialog});
        Trigger(form, "TestAction");
        EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"DoorlockTestForm"});
    }
    {
        TModalDriver dialogs({CancelDialog, [](QWidget* dialog) {
                                  Password("wrong")(dialog);
                                  Password(Initial())(dialog);
                              }});
        Trigger(form, "OptionAction");
        EXPECT_TRUE(driver.calls.empty());
        Trigger(form, "OptionAction");
        EXPECT_EQ(boxes.messages.size(), 1u); // the wrong password
        EXPECT_EQ(dialogs.StepsRun(), 2u);
    }
    EXPECT_EQ(driver.calls, std::vector<std::string>{"ShowOptionDialog"});
}

// A build for installation has no initial password: each guarded action
// first asks for a new one with the change dialog, then goes on; after
// that the password is asked as usual.
TEST_F(MainFormTest, WithoutAPasswordTheFirstGuardedActionSetsOne) {
    struct Case {
        const char* what;
        std::function<void(TMainForm&)> act;
        bool setIt; // the operator enters a new password, rather than cancelling
        std::vector<std::string> driverCalls;
        bool stillOpen;
    };
    const std::vector<Case> cases = {
        {"settings",
         [](TMainForm& form) { Trigger(form, "OptionAction"); },
         true,
         {"ShowOptionDialog"},
         true},
        {"settings, cancelled", [](TMainForm& form) { Trigger(form, "OptionAction"); }, false, {}, true},
        {"password change", [](TMainForm& form) { Trigger(form, "ChangePasswordAction"); }, true, {}, true},
        {"close", [](TMainForm& form) { Trigger(form, "ExitAction"); }, true, {}, false},
        {"close, cancelled", [](TMainForm& form) { form.close(); }, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(FreePort()) + "\n");
        LoadSettings(std::nullopt);
        const std::string before = GetFile(IniPath());
        testsupport::RecordingDoorlock driver;
        Doorlock = &driver;
        TMessageRecorder boxes;
        TMainForm form(Services());
        form.show();
        std::string title;
        TModalDriver dialogs({[&](QWidget* dialog) {
            title = dialog->windowTitle().toStdString();
            if (!c.setIt) {
                CancelDialog(dialog);
                return;
            }
            SetText(dialog, "edtPswd", " Erst 1 ");
            SetText(dialog, "edtConfirmPswd", "Erst 1");
            Click(dialog, "btnOK");
        }});
        c.act(form);
        EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"ChangePasswordForm"});
        EXPECT_EQ(title, "设置管理员密码");
        EXPECT_EQ(driver.calls, c.driverCalls);
        EXPECT_EQ(form.isVisible(), c.stillOpen);
        if (!c.setIt) {
            EXPECT_FALSE(SysOption->Password.has_value());
            EXPECT_EQ(GetFile(IniPath()), before);
            EXPECT_TRUE(boxes.messages.empty());
            continue;
        }
        EXPECT_EQ(boxes.messages,
                  (Boxes{{"管理员密码更改成功！", "提示", TMsgIcon::Information, TMsgButtons::Ok}}));
        // Saved as its digest, and from now on asked for.
        const std::string stored = platform::TIniFile(IniPath()).ReadString("SysOption", "Password", "");
        EXPECT_TRUE(IsPasswordDigest(stored) && PasswordMatches("Erst 1", stored)) << stored;
        if (c.stillOpen) {
            TModalDriver again({Password("Erst 1")});
            Trigger(form, "OptionAction");
            EXPECT_EQ(again.Seen(), std::vector<std::string>{"CheckPasswordForm"});
        }
        Doorlock = nullptr;
    }
}

// What strevan --set-password saves is the password the window asks for.
TEST_F(MainFormTest, PasswordSetFromTheCommandLineOpensTheSettings) {
    PutFile(IniPath(), "[SysOption]\nDoorlockPortNo=" + std::to_string(FreePort()) + "\n");
    const testsupport::ToolResult set =
        testsupport::RunTool("strevan", {"--set-password", "--data-dir", dir.Str()}, "Neu Pass 7\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    LoadSettings(std::nullopt);
    testsupport::RecordingDoorlock driver;
    Doorlock = &driver;
    TMessageRecorder boxes;
    TMainForm form(Services());
    TModalDriver dialogs({[](QWidget* dialog) {
                              Password(Initial())(dialog);
                              CancelDialog(dialog);
                          },
                          Password("Neu Pass 7")});
    Trigger(form, "OptionAction");
    EXPECT_TRUE(driver.calls.empty());
    Trigger(form, "OptionAction");
    EXPECT_EQ(dialogs.Seen(), (std::vector<std::string>{"CheckPasswordForm", "CheckPasswordForm"}));
    EXPECT_EQ(driver.calls, std::vector<std::string>{"ShowOptionDialog"});
    EXPECT_EQ(boxes.messages.size(), 1u); // the initial password is wrong now
    Doorlock = nullptr;
}

// Counts the settings dialogs and the reads a device was asked for.
class TOptionCounting {
public:
    int optionDialogs = 0;
    int reads = 0;
};
class THandCounting : public TBaseHand, public TOptionCounting {
    void ShowOptionDialog() override { ++optionDialogs; }
    bool ReadHand(std::string& HandNo) override {
        ++reads;
        HandNo = "H1";
        return true;
    }
};
class TMemberCounting : public TBaseMember, public TOptionCounting {
    void ShowOptionDialog() override { ++optionDialogs; }
    bool ReadMemberCard(bool, std::string& CardNo, std::string&, std::string&, std::string&, std::string&,
                        int) override {
        ++reads;
        CardNo = "M1";
        return true;
    }
};
class TPoliceCounting : public TBasePolice, public TOptionCounting {
    void ShowOptionDialog() override { ++optionDialogs; }
    const TGuest* ReadGuest() override {
        ++reads;
        return nullptr;
    }
};

// A device attached but no service handed to the window: its Test action
// opens nothing, as the dialogs work only through a service.
TEST_F(MainFormTest, TestDoesNothingWithoutTheKindsService) {
    testsupport::RecordingDoorlock driver;
    THandCounting hand;
    TMemberCounting member;
    TPoliceCounting police;
    for (const KindCase& k : Kinds) {
        SCOPED_TRACE(k.title);
        PrepareKind(k.kind, FreePort());
        Doorlock = &driver;
        HandDevice = &hand;
        MemberDevice = &member;
        PoliceDevice = &police;
        TMessageRecorder boxes;
        TMainForm form(THandlerServices{});
        TModalDriver dialogs({CancelDialog});
        Trigger(form, "TestAction");
        EXPECT_TRUE(dialogs.Seen().empty());
        EXPECT_TRUE(boxes.messages.empty());
    }
    EXPECT_EQ(police.reads, 0);
}

TEST_F(MainFormTest, OtherKindsReachTheirDevice) {
    THandCounting hand;
    TMemberCounting member;
    TPoliceCounting police;
    struct Case {
        int kind;
        TOptionCounting* device;
        std::vector<std::string> testDialogs; // what the Test action opens
        std::size_t testMessages;
        const char* request; // a read of the kind, and the start of its answer
        const char* answer;
    };
    const char* const success = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>";
    const std::vector<Case> cases = {
        {2, &police, {}, 1, "q", "<PoliceResponse></PoliceResponse>"},
        {3, &member, {"TMemberTestForm"}, 0, "<r type=\"ReadMemberCard\"><a/><b>1</b></r>", success},
        {4, &hand, {"THandTestForm"}, 0, "<r type=\"ReadHand\"/>", success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PrepareKind(c.kind, FreePort());
        PoliceDevice = &police;
        MemberDevice = &member;
        HandDevice = &hand;
        // Start-up's services over these devices, for the window and its listener.
        TKindsSession kinds;
        TMessageRecorder boxes;
        TMainForm form(ServicesOf(kinds));
        {
            TModalDriver dialogs({CancelDialog});
            Trigger(form, "TestAction");
            EXPECT_EQ(dialogs.Seen(), c.testDialogs);
            EXPECT_EQ(boxes.messages.size(), c.testMessages);
        }
        // The police Test action reads the guest; the dialogs read nothing.
        EXPECT_EQ(c.device->reads, c.kind == 2 ? 1 : 0);
        EXPECT_EQ(testsupport::Roundtrip(form.ListeningPort(), c.request).rfind(c.answer, 0), 0u);
        EXPECT_EQ(c.device->reads, c.kind == 2 ? 2 : 1);
        EXPECT_EQ(police.reads + member.reads + hand.reads, c.kind == 2 ? 2 : 1);
        c.device->reads = 0;
        {
            TModalDriver dialogs({Password(Initial())});
            Trigger(form, "OptionAction");
            EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"CheckPasswordForm"});
        }
        EXPECT_EQ(police.optionDialogs + member.optionDialogs + hand.optionDialogs, 1);
        EXPECT_EQ(c.device->optionDialogs, 1);
        c.device->optionDialogs = 0;
        PoliceDevice = nullptr;
        MemberDevice = nullptr;
        HandDevice = nullptr;
    }
}

TEST_F(MainFormTest, PasswordAndAboutActions) {
    PrepareKind(1, FreePort());
    TMessageRecorder boxes;
    TMainForm form(Services());
    struct Case {
        const char* action;
        std::vector<TModalDriver::Step> steps;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"AboutAction", {CancelDialog}, {"AboutForm"}},
        {"ChangePasswordAction", {CancelDialog}, {"CheckPasswordForm"}},
        {"ChangePasswordAction",
         {Password(Initial()), CancelDialog},
         {"CheckPasswordForm", "ChangePasswordForm"}},
        // Who made which key, and the guests' names: behind the password.
        {"CardRecordsAction", {CancelDialog}, {"CheckPasswordForm"}},
        {"CardRecordsAction",
         {[](QWidget* dialog) {
             Password("wrong")(dialog);
             CancelDialog(dialog);
         }},
         {"CheckPasswordForm"}},
        {"CardRecordsAction", {Password(Initial()), CancelDialog}, {"CheckPasswordForm", "CardRecordsForm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TModalDriver dialogs(c.steps);
        Trigger(form, c.action);
        EXPECT_EQ(dialogs.Seen(), c.seen);
    }
    // The wrong password's box alone.
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Text, "密码错误 ！");
}

TEST_F(MainFormTest, PoliceTestShowsTheGuestTextInAPlainBox) {
    PrepareKind(2, FreePort());
    TGuestDevice device;
    device.guest = {
        "0101", "2016-03-23 21:00", "",          "110101199001011234", "张三", "CHN", "1", "", "156",
        "11",   "北京 <1> & 2",     "1990-01-01"};
    PoliceDevice = &device;
    TKindsSession kinds;
    TMainForm form(ServicesOf(kinds));
    {
        TMessageRecorder boxes;
        Trigger(form, "TestAction");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].Text, GuestToXml(device.guest));
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::None);
    }
    {
        device.present = false;
        TMessageRecorder boxes;
        Trigger(form, "TestAction");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].Text, "当前没有住客信息。");
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::None);
    }
    {
        // A gender code that is no number is an error of the action.
        device.present = true;
        device.guest.GenderID = "x";
        TMessageRecorder boxes;
        Trigger(form, "TestAction");
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].Text.find("'x'"), std::string::npos) << boxes.messages[0].Text;
        EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
        EXPECT_TRUE(form.findChild<QAction*>("TestAction")->isEnabled());
    }
}

TEST_F(MainFormTest, EveryWayOfClosingAsksThePassword) {
    PrepareKind(1, FreePort());
    TMainForm form(Services());
    form.show();
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"close box", [&form] { form.close(); }},
        {"exit action", [&form] { Trigger(form, "ExitAction"); }},
    };
    for (const auto& [what, closeIt] : ways) {
        SCOPED_TRACE(what);
        TMessageRecorder boxes;
        TModalDriver dialogs({[](QWidget* dialog) {
            SetText(dialog, "edtPswd", "wrong");
            Click(dialog, "btnOK");
            EXPECT_TRUE(dialog->isVisible());
            Click(dialog, "btnCancel");
        }});
        closeIt();
        EXPECT_EQ(dialogs.Seen(), std::vector<std::string>{"CheckPasswordForm"});
        EXPECT_EQ(boxes.messages.size(), 1u);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(Listening(form.ListeningPort()));
    }
}

TEST_F(MainFormTest, RunMainWindowRunsUntilAPermittedCloseAndStopsTheListener) {
    PrepareKind(0, FreePort());
    testsupport::RecordingDoorlock driver;
    TMessageRecorder boxes;
    bool openAfterCancel = false;
    uint16_t port = 0;
    TModalDriver dialogs({CancelDialog, Password(Initial())});
    QTimer::singleShot(0, [&] {
        ASSERT_NE(MainForm, nullptr);
        port = MainForm->ListeningPort();
        MainForm->close();
        openAfterCancel = MainForm->isVisible();
        Trigger(*MainForm, "ExitAction");
    });
    RunMainWindow(*qApp, &driver, Services());
    EXPECT_TRUE(openAfterCancel);
    EXPECT_EQ(dialogs.StepsRun(), 2u);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(InterfaceKind, 1);
    EXPECT_EQ(Doorlock, &driver);
    EXPECT_NE(port, 0);
    EXPECT_FALSE(Listening(port));
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(MainFormTest, CloseWithoutPasswordEndsTheModalShowing) {
    PrepareKind(1, FreePort());
    TMainForm form(Services());
    TModalDriver dialogs({});
    QTimer::singleShot(0, [&form] { form.CloseWithoutPassword(); });
    form.ShowModal();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs.Seen().empty());
}

TEST_F(MainFormTest, AboutBoxShowsTheKindsTitleAndTheVersion) {
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "TavrinQelos门锁接口"},
        {2, "TavrinQelos公安接口"},
        {3, "TavrinQelos会员卡接口"},
        {4, "TavrinQelos手牌接口"},
        {0, ""},
    };
    for (const auto& [kind, title] : cases) {
        SCOPED_TRACE(kind);
        InterfaceKind = kind;
        TAboutForm about;
        EXPECT_EQ(about.windowTitle().toStdString(), title.empty() ? "关于..." : "关于 " + title);
        EXPECT_EQ(Find<QLabel>(&about, "lblAppTitle")->text().toStdString(), title);
        EXPECT_EQ(Find<QLabel>(&about, "lblVersion")->text().toStdString(), "版本 1.0.0.0");
        EXPECT_FALSE(Find<QLabel>(&about, "lblCopyright")->text().isEmpty());
        EXPECT_FALSE(Find<QLabel>(&about, "lblCompany")->text().isEmpty());
        auto* mmo = Find<QPlainTextEdit>(&about, "mmo");
        EXPECT_FALSE(mmo->isEnabled());
        EXPECT_TRUE(mmo->toPlainText().isEmpty());
        EXPECT_EQ(Find<QPushButton>(&about, "btnOK")->text().toStdString(), "确定(&O)");
        EXPECT_FALSE(Find<QLabel>(&about, "Image1")->pixmap().isNull());
        EXPECT_EQ(about.size(), QSize(413, 262));
    }
}

} // namespace
