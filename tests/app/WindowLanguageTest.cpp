#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "app/AboutFormUnit.h"
#include "app/MainFormUnit.h"
#include "app/StrevanCoreUnit.h"
#include "doorlock/ui/CardRecordsFormUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "doorlock/ui/OptionFormUnit.h"
#include "kinds/ui/HandTestFormUnit.h"
#include "kinds/ui/MemberTestFormUnit.h"
#include "platform/ui/Translation.h"
#include "request/ActivityUnit.h"
#include "settings/StatusUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"
#include "support/FormTestSupport.h"
#include "support/PmsClient.h"
#include "support/WidgetTexts.h"

using namespace formtest;
using platform::ui::TLanguage;

namespace {

class WindowLanguageTest : public TProgramFixture {
protected:
    void SetUp() override {
        TProgramFixture::SetUp();
        // Every kind listens on a free port.
        std::string ini = "[SysOption]\n";
        for (const char* key : {"DoorlockPortNo", "HandPortNo", "PolicePortNo", "MemberPortNo"})
            ini += std::string(key) + "=" + std::to_string(testsupport::FreePort()) + "\n";
        PutFile(IniPath(), ini);
        LoadSettings();
        BindService();
    }
    void TearDown() override {
        platform::ui::SetLanguage(TLanguage::Chinese, "strevan");
        TProgramFixture::TearDown();
    }

    // The other kinds' services, as start-up makes them.
    TKindsSession kinds;

    // Every window and dialog of the program, each made afresh.
    struct Form {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    std::vector<Form> Forms() {
        const TSerialDeviceRoots roots{dir.File("dev"), dir.File("sys")};
        return {
            {"main window", [this] { return std::make_unique<TMainForm>(Services()); }},
            {"about box", [] { return std::make_unique<TAboutForm>(); }},
            {"password check", [] { return std::make_unique<TCheckPasswordForm>(); }},
            {"password change", [] { return std::make_unique<TChangePasswordForm>(); }},
            {"lock settings", [roots] { return std::make_unique<TOptionForm>(nullptr, roots); }},
            {"door-lock test", [this] { return std::make_unique<TDoorlockTestForm>(*service, Log()); }},
            {"card records", [] { return std::make_unique<TCardRecordsForm>(nullptr); }},
            {"hand-tag test", [this] { return std::make_unique<THandTestForm>(kinds.Hand()); }},
            {"member-card test", [this] { return std::make_unique<TMemberTestForm>(kinds.Member()); }},
        };
    }
};

TEST_F(WindowLanguageTest, EveryWindowFitsItsTextsAndEnglishHoldsNoChinese) {
    TMessageRecorder boxes;
    for (const TLanguage language : {TLanguage::Chinese, TLanguage::English}) {
        ASSERT_TRUE(platform::ui::SetLanguage(language, "strevan"));
        for (int kind = 1; kind <= 4; ++kind) {
            InterfaceKind = kind;
            for (const Form& form : Forms()) {
                SCOPED_TRACE(std::string(form.name) + ", kind " + std::to_string(kind) +
                             (language == TLanguage::English ? ", English" : ", Chinese"));
                const std::unique_ptr<QWidget> window = form.make();
                EXPECT_FALSE(testsupport::WidgetTexts(window.get()).empty());
                if (language == TLanguage::English) {
                    EXPECT_EQ(testsupport::ChineseTexts(window.get()), std::vector<std::string>{});
                }
                // Every text fits where the design puts it.
                window->show();
                EXPECT_EQ(testsupport::ClippedTexts(window.get()), std::vector<std::string>{});
                window->hide();
            }
        }
    }
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(WindowLanguageTest, EnglishTextsWhereTheyMatter) {
    ASSERT_TRUE(platform::ui::SetLanguage(TLanguage::English, "strevan"));
    InterfaceKind = 1;
    TMainForm form(Services());
    EXPECT_EQ(form.windowTitle().toStdString(), "TavrinQelos Door-Lock Interface");
    EXPECT_EQ(Find<QMenu>(&form, "FileMenu")->title().toStdString(), "&File");
    EXPECT_EQ(Find<QAction>(&form, "ExitMenuItem")->text().toStdString(), "E&xit");
    const QPlainTextEdit* memo = Find<QPlainTextEdit>(&form, "InfoMemo");
    EXPECT_EQ(memo->toPlainText().toStdString(), "Door-lock interface listener started...");
    // The line that counts what a flood of requests kept from the window.
    for (int i = 0; i < TMainForm::MaxActivityLines + 312; ++i)
        form.Activity().RequestFinished(TRequestActivity{});
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (memo->blockCount() < 2 && std::chrono::steady_clock::now() < giveUp) {
        QEventLoop wait;
        QTimer::singleShot(5, &wait, &QEventLoop::quit);
        wait.exec();
    }
    ASSERT_GE(memo->blockCount(), 2);
    EXPECT_EQ(memo->document()->findBlockByNumber(1).text().toStdString(), "… 312 lines not shown");

    // Operator messages speak it too.
    TMessageRecorder boxes;
    TCheckPasswordForm check;
    SetText(&check, "edtPswd", "wrong");
    Click(&check, "btnOK");
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].Text, "Wrong password!");
    EXPECT_EQ(boxes.messages[0].Caption, "Notice");
}

TEST_F(WindowLanguageTest, RealMessageBoxButtonsFollowTheLanguage) {
    struct Case {
        TLanguage language;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases = {
        {TLanguage::Chinese, {"是(&Y)", "否(&N)"}},
        {TLanguage::English, {"&Yes", "&No"}},
    };
    for (const Case& c : cases) {
        platform::ui::SetLanguage(c.language, "strevan");
        std::vector<std::string> seen;
        TModalDriver driver({[&seen](QWidget* box) {
            for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
                if (!button->text().isEmpty())
                    seen.push_back(button->text().toStdString());
            box->close();
        }});
        platform::ui::MessageBox(nullptr, "?", "?", platform::ui::TMsgIcon::None,
                                 platform::ui::TMsgButtons::YesNo);
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(WindowLanguageTest, ChineseIsTheDefaultAndComesBackAfterEnglish) {
    struct Case {
        const char* what;
        std::function<void()> choose;
    };
    const std::vector<Case> cases = {
        {"as started", [] {}},
        {"chosen", [] { platform::ui::SetLanguage(TLanguage::Chinese, "strevan"); }},
        {"after English",
         [] {
             platform::ui::SetLanguage(TLanguage::English, "strevan");
             platform::ui::SetLanguage(TLanguage::Chinese, "strevan");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        InterfaceKind = 1;
        TMainForm form(Services());
        EXPECT_EQ(form.windowTitle().toStdString(), "TavrinQelos门锁接口");
        EXPECT_EQ(Find<QMenu>(&form, "FileMenu")->title().toStdString(), "文件(&F)");
        EXPECT_EQ(Find<QAction>(&form, "OptionAction")->text().toStdString(), "选项(&O)...");
        EXPECT_EQ(Find<QPlainTextEdit>(&form, "InfoMemo")->toPlainText().toStdString(),
                  "门锁接口监听服务器已经启动...");
        TOptionForm option(nullptr, TSerialDeviceRoots{dir.File("dev"), dir.File("sys")});
        EXPECT_EQ(option.windowTitle().toStdString(), "Kelvra(W412V8)门锁接口配置");
        TAboutForm about;
        EXPECT_EQ(about.windowTitle().toStdString(), "关于 TavrinQelos门锁接口");
    }
}

TEST_F(WindowLanguageTest, LanguageSettingValues) {
    struct Case {
        const char* value;
        std::optional<TLanguage> language;
    };
    const std::vector<Case> cases = {
        {"", TLanguage::Chinese},   {"zh", TLanguage::Chinese}, {" ZH ", TLanguage::Chinese},
        {"en", TLanguage::English}, {"EN", TLanguage::English}, {"fr", std::nullopt},
        {"english", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(platform::ui::LanguageOf(c.value), c.language);
    }
    // The setting is read with the others.
    PutFile(IniPath(), "[SysOption]\nLanguage=en\n");
    LoadSettings();
    EXPECT_EQ(SysOption->Language, "en");
}

} // namespace
