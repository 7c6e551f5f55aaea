#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ini/IniFile.h"
#include "settings/PasswordUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"
#include "support/FormTestSupport.h"

using namespace formtest;
using platform::ui::TMsgButtons;
using platform::ui::TMsgIcon;

namespace {

class PasswordFormTest : public TProgramFixture {};

// How the settings file holds the password.
enum class Stored { Absent, Clear, Digest };

struct CheckCase {
    const char* what;
    Stored stored;
    std::string password; // the clear value, or the one digested
    std::string entry;
    bool accepted;
};

TEST_F(PasswordFormTest, CheckDialogAcceptsExactlyTheNormalisedPassword) {
    const std::string initial = Initial();
    std::string upper = initial;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<CheckCase> cases = {
        {"initial password", Stored::Absent, "", initial, true},
        {"blanks and a tab around it", Stored::Absent, "", "  " + initial + " \t", true},
        {"other letter case", Stored::Absent, "", upper, false},
        {"empty entry", Stored::Absent, "", "", false},
        {"inner blank counts", Stored::Absent, "", initial.substr(0, 2) + " " + initial.substr(2), false},
        {"clear value of an older file", Stored::Clear, "Alt42", "Alt42", true},
        {"clear value, other case", Stored::Clear, "Alt42", "alt42", false},
        {"digest of the empty password, empty entry", Stored::Digest, "", "", true},
        {"digest of the empty password, blanks only", Stored::Digest, "", "   ", true},
        {"digest of the empty password, letters", Stored::Digest, "", "x", false},
        {"digest, right", Stored::Digest, "Neu Pass 密码", " Neu Pass 密码 ", true},
        {"digest, wrong", Stored::Digest, "Neu Pass 密码", "NeuPass 密码", false},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.stored) {
        case Stored::Absent:
            PutFile(IniPath(), "[SysOption]\nWriteLog=1\n");
            break;
        case Stored::Clear:
            PutFile(IniPath(), "[SysOption]\nPassword=" + c.password + "\n");
            break;
        case Stored::Digest:
            PutFile(IniPath(), "[SysOption]\nPassword=" + MakePasswordDigest(c.password) + "\n");
            break;
        }
        LoadSettings();
        TMessageRecorder boxes;
        TCheckPasswordForm form;
        form.show();
        SetText(&form, "edtPswd", c.entry);
        Click(&form, "btnOK");
        if (c.accepted) {
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_FALSE(form.isVisible());
            EXPECT_TRUE(boxes.messages.empty());
        } else {
            EXPECT_EQ(boxes.messages, (Boxes{{"密码错误 ！", "提示", TMsgIcon::Error, TMsgButtons::Ok}}));
            EXPECT_TRUE(form.isVisible());
            EXPECT_NE(form.result(), QDialog::Accepted);
            // The wrong entry stays for the operator to correct.
            EXPECT_EQ(Text(&form, "edtPswd"), c.entry);
        }
    }
}

TEST_F(PasswordFormTest, CheckDialogDesign) {
    LoadSettings();
    TCheckPasswordForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "请输入管理员密码");
    EXPECT_EQ(form.size(), QSize(306, 140));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    auto* edit = Find<QLineEdit>(&form, "edtPswd");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    form.show();
    SetText(&form, "edtPswd", "密码 ab");
    EXPECT_EQ(edit->displayText().toStdString(), "*****") << "each character is shown as a star";
    auto* ok = Find<QPushButton>(&form, "btnOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->text().toStdString(), "确定");
    EXPECT_EQ(Find<QPushButton>(&form, "btnCancel")->text().toStdString(), "取消");
    EXPECT_EQ(Find<QLabel>(&form, "Label1")->text().toStdString(), "密码：");
    EXPECT_FALSE(Find<QLabel>(&form, "Image1")->pixmap().isNull());
}

struct ModalCase {
    const char* what;
    std::vector<TModalDriver::Step> steps;
    bool result;
    std::size_t wrongMessages;
};

TEST_F(PasswordFormTest, CheckAdminPasswordIsTrueOnlyForTheRightPassword) {
    LoadSettings();
    const std::string right = Initial();
    const auto enter = [](const std::string& entry) {
        return [entry](QWidget* dialog) {
            SetText(dialog, "edtPswd", entry);
            Click(dialog, "btnOK");
        };
    };
    const auto cancel = [](QWidget* dialog) { Click(dialog, "btnCancel"); };
    const std::vector<ModalCase> cases = {
        {"right password", {enter(right)}, true, 0},
        {"cancel", {cancel}, false, 0},
        {"close box", {[](QWidget* dialog) { dialog->close(); }}, false, 0},
        {"wrong twice, then right",
         {[right](QWidget* dialog) {
             for (const char* wrong : {"nope", "again"}) {
                 SetText(dialog, "edtPswd", wrong);
                 Click(dialog, "btnOK");
             }
             SetText(dialog, "edtPswd", right);
             Click(dialog, "btnOK");
         }},
         true,
         2},
        {"wrong, then cancel",
         {[](QWidget* dialog) {
             SetText(dialog, "edtPswd", "nope");
             Click(dialog, "btnOK");
             Click(dialog, "btnCancel");
         }},
         false,
         1},
    };
    for (const ModalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMessageRecorder boxes;
        TModalDriver driver(c.steps);
        EXPECT_EQ(CheckAdminPassword(), c.result);
        EXPECT_EQ(driver.StepsRun(), c.steps.size());
        EXPECT_EQ(boxes.messages.size(), c.wrongMessages);
    }
}

// Types the new password twice and presses OK.
void Submit(TChangePasswordForm& form, const std::string& typed, const std::string& confirmed) {
    form.show();
    SetText(&form, "edtPswd", typed);
    SetText(&form, "edtConfirmPswd", confirmed);
    Click(&form, "btnOK");
}

TEST_F(PasswordFormTest, ChangeDialogMismatchStoresNothing) {
    const std::string before = "[SysOption]\nPolicePortNo=9001\n";
    PutFile(IniPath(), before);
    LoadSettings();
    const std::optional<std::string> stored = SysOption->Password;
    TMessageRecorder boxes;
    TChangePasswordForm form;
    Submit(form, "eins", "zwei");
    EXPECT_EQ(boxes.messages,
              (Boxes{{"您两次输入的密码不一致，请重新输入！", "提示", TMsgIcon::Error, TMsgButtons::Ok}}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Text(&form, "edtPswd"), "eins");
    EXPECT_EQ(Text(&form, "edtConfirmPswd"), "zwei");
    EXPECT_EQ(SysOption->Password, stored);
    EXPECT_EQ(GetFile(IniPath()), before);
}

struct ChangeCase {
    const char* what;
    std::string typed;
    std::string confirmed;
    std::string acceptedAfter;
    std::string refusedAfter;
};

TEST_F(PasswordFormTest, ChangeDialogStoresTheNormalisedPasswordAsDigest) {
    const std::vector<ChangeCase> cases = {
        {"both empty", "", "", "", Initial()},
        {"blanks around", "  Neu 1\t", "Neu 1", "Neu 1", "  Neu 1\t x"},
        {"Chinese letters", "新密码", " 新密码 ", "新密码", "新密"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(IniPath(), "");
        LoadSettings();
        TMessageRecorder boxes;
        TChangePasswordForm form;
        Submit(form, c.typed, c.confirmed);
        EXPECT_EQ(boxes.messages,
                  (Boxes{{"管理员密码更改成功！", "提示", TMsgIcon::Information, TMsgButtons::Ok}}));
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_FALSE(form.isVisible());

        // The new password applies at once, and after the next start.
        const std::string stored = SysOption->Password.value_or("");
        EXPECT_TRUE(IsPasswordDigest(stored));
        EXPECT_TRUE(PasswordMatches(c.acceptedAfter, stored));
        EXPECT_FALSE(PasswordMatches(c.refusedAfter, stored));
        TSysOption reloaded(IniPath());
        reloaded.Load();
        EXPECT_EQ(reloaded.Password, SysOption->Password);
    }
}

TEST_F(PasswordFormTest, ChangeDialogSavesEverySystemSettingAndKeepsTheLockKeys) {
    PutFile(IniPath(), "[SysOption]\nPolicePortNo=9001\nWriteLog=0\n"
                       "[DoorlockOption]\nPortName=COM3\nSector=2\nDelayMinutes=5\nPmsServer=10.0.0.7\n");
    LoadSettings();
    TMessageRecorder boxes;
    TChangePasswordForm form;
    Submit(form, "neu", "neu");
    ASSERT_EQ(boxes.messages.size(), 1u);

    const platform::TIniFile ini(IniPath());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SysOption", "DoorlockPortNo=8886"},
        {"SysOption", "HandPortNo=8886"},
        {"SysOption", "PolicePortNo=9001"},
        {"SysOption", "MemberPortNo=8883"},
        {"SysOption", "ScanPortNo=8881"},
        {"SysOption", "WriteLog=0"},
        {"DoorlockOption", "DelayMinutes=5"},
        {"DoorlockOption", "DelayMinutes2=0"},
        {"DoorlockOption", "UseNativeDoorlockDb=0"},
        {"DoorlockOption", "SaveDoorlockRecord=0"},
        {"DoorlockOption", "AutoReadDoorCard=0"},
        {"DoorlockOption", "PmsServer=10.0.0.7"},
        {"DoorlockOption", "PmsServerPort=9873"},
        {"DoorlockOption", "PortName=COM3"},
        {"DoorlockOption", "Sector=2"},
    };
    for (const auto& [section, line] : expected) {
        const std::string key = line.substr(0, line.find('='));
        EXPECT_EQ(ini.ReadString(section, key, "<absent>"), line.substr(line.find('=') + 1)) << line;
    }
    const std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_TRUE(IsPasswordDigest(stored));
    EXPECT_TRUE(PasswordMatches("neu", stored));
    EXPECT_EQ(GetFile(IniPath()).find("=neu"), std::string::npos);
}

TEST_F(PasswordFormTest, ChangeDialogShowsASaveErrorAndStaysOpen) {
    LoadSettings();
    const std::string unwritable = dir.File("missing/Option.ini");
    SysOption->FileName = unwritable;
    TMessageRecorder boxes;
    TChangePasswordForm form;
    Submit(form, "neu", "neu");
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].Text.find(unwritable), std::string::npos) << boxes.messages[0].Text;
    EXPECT_EQ(boxes.messages[0].Caption, "提示");
    EXPECT_EQ(boxes.messages[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    // It applies until the program ends, saved or not.
    EXPECT_TRUE(PasswordMatches("neu", SysOption->Password.value_or("")));
}

TEST_F(PasswordFormTest, ChangeDialogDesign) {
    LoadSettings();
    TChangePasswordForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "更改管理员密码");
    EXPECT_EQ(form.size(), QSize(346, 163));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    for (const char* name : {"edtPswd", "edtConfirmPswd"}) {
        auto* edit = Find<QLineEdit>(&form, name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << name;
        form.show();
        SetText(&form, name, "密码 ab");
        EXPECT_EQ(edit->displayText().toStdString(), "*****")
            << name << ": each character is shown as a star";
    }
    EXPECT_EQ(Find<QLabel>(&form, "Label1")->text().toStdString(), "新密码：");
    EXPECT_EQ(Find<QLabel>(&form, "Label2")->text().toStdString(), "新密码确认：");
    EXPECT_TRUE(Find<QPushButton>(&form, "btnOK")->isDefault());
    EXPECT_EQ(Find<QPushButton>(&form, "btnCancel")->text().toStdString(), "取消");
}

} // namespace
