#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/ui/HandTestFormUnit.h"
#include "kinds/ui/MemberTestFormUnit.h"
#include "platform/datetime/DateTime.h"
#include "support/KindsTestSupport.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "kinds_form_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

template <typename T> T* Find(QWidget& form, const char* name) {
    T* widget = form.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The text of the label that names the given control.
QString LabelOf(QWidget& form, QWidget* control) {
    for (QLabel* label : form.findChildren<QLabel*>()) {
        if (label->buddy() == control) {
            return label->text();
        }
    }
    return "<no label>";
}

// Every call that a device saw, written out as one text each, and whether
// each ran on the device's strand.
struct CallLog {
    std::vector<std::string> Calls;
    bool OnStrand = true;
    template <class TService> void Add(const TService* service, std::string call) {
        OnStrand = OnStrand && service != nullptr && service->RunningHere();
        Calls.push_back(std::move(call));
    }
};

class FormHand : public TBaseHand {
public:
    void OpenPort() override { Log.Add(Service, "OpenPort"); }
    void Beep() override { Log.Add(Service, "Beep"); }
    void ClosePort() override { Log.Add(Service, "ClosePort"); }
    bool IssueHand(std::string& HandNo) override { return Answer("IssueHand", HandNo); }
    bool ReadHand(std::string& HandNo) override { return Answer("ReadHand", HandNo); }
    bool EraseHand(std::string& HandNo) override { return Answer("EraseHand", HandNo); }

    const TGuardedHand* Service = nullptr;
    CallLog Log;
    bool Result = true;
    std::string Number = "H7";

private:
    bool Answer(const char* name, std::string& handNo) {
        Log.Add(Service, name);
        handNo = Number;
        return Result;
    }
};

class FormMember : public TBaseMember {
public:
    void OpenPort() override { Log.Add(Service, "OpenPort"); }
    void ClosePort() override { Log.Add(Service, "ClosePort"); }
    void Reserved3() override { Log.Add(Service, "Reserved3"); }
    void Beep() override { Log.Add(Service, "Beep"); }
    bool WriteMemberCard(std::string CardNo, std::string CardData1, std::string CardData2,
                         std::string CardData3, int Channel) override {
        Log.Add(Service, "Write " + CardNo + "|" + CardData1 + "|" + CardData2 + "|" + CardData3 + "|" +
                             std::to_string(Channel));
        return Result;
    }
    bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                        std::string& GuestName, std::string& Score, int Channel) override {
        Log.Add(Service, "Read " + std::to_string(ReadFlag) + "|" + std::to_string(Channel));
        CardNo = "M9";
        Password = "1234";
        ExpireDate = "2030-01-01";
        GuestName = "Li";
        Score = "5";
        return Result;
    }
    bool PrintMemberCard(std::string CardNo, std::string PrintText) override {
        Log.Add(Service, "Print " + CardNo + "|" + PrintText);
        return Result;
    }

    const TGuardedMember* Service = nullptr;
    CallLog Log;
    bool Result = true;
};

class TestFormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }

    void SetUp() override {
        platform::SetClock([] { return platform::EncodeDateTime(2016, 3, 23, 22, 0, 0); });
        Bind(&hand);
        Bind(&member);
    }
    void TearDown() override { platform::SetClock({}); }

    // A service over the device (none: no device), for the dialog as
    // start-up hands it.
    void Bind(FormHand* device) {
        handService = std::make_unique<TGuardedHand>(devices.get_executor(), device);
        if (device != nullptr)
            device->Service = handService.get();
    }
    void Bind(FormMember* device) {
        memberService = std::make_unique<TGuardedMember>(devices.get_executor(), device);
        if (device != nullptr)
            device->Service = memberService.get();
    }

    asio::thread_pool devices{2};
    FormHand hand;
    FormMember member;
    std::unique_ptr<TGuardedHand> handService;
    std::unique_ptr<TGuardedMember> memberService;
};

TEST_F(TestFormsTest, HandDialogShowsItsControls) {
    THandTestForm form(*handService);
    EXPECT_EQ(form.windowTitle(), Q("测试"));
    EXPECT_EQ(form.minimumSize(), QSize(599, 394));
    EXPECT_EQ(form.maximumSize(), QSize(599, 394));

    const struct {
        const char* Name;
        const char* Caption;
    } buttons[] = {
        {"OpenPortBtn", "打开串口"}, {"beepBtn", "Beep"},     {"ClosePortBtn", "关闭串口"},
        {"WriteCardBtn", "写卡"},    {"ReadCardBtn", "读卡"}, {"EraseCardBtn", "销卡"},
    };
    for (const auto& b : buttons) {
        QPushButton* button = Find<QPushButton>(form, b.Name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), Q(b.Caption)) << b.Name;
    }
    QCheckBox* copy = Find<QCheckBox>(form, "IsCopyCheckBox");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), Q("复制"));
    EXPECT_FALSE(copy->isChecked());

    const struct {
        const char* Name;
        const char* Label;
        const char* Text;
    } edits[] = {
        {"RoomBuildingCodeTxt", "楼号:", "00"},
        {"RoomFloorCodeTxt", "楼层:", "01"},
        {"RoomNoTxt", "房号:", "01"},
        {"CheckInDateTimeTxt", "起始时间：", "2016-03-23 21:00:00"},
        {"CheckOutDateTimeTxt", "到", "2016-03-25 22:00:00"},
        {"HandNoTxt", "卡号", ""},
    };
    for (const auto& e : edits) {
        QLineEdit* edit = Find<QLineEdit>(form, e.Name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), Q(e.Text)) << e.Name;
        EXPECT_EQ(LabelOf(form, edit), Q(e.Label)) << e.Name;
    }
    EXPECT_TRUE(hand.Log.Calls.empty());
}

TEST_F(TestFormsTest, HandDialogTimesFollowTheClock) {
    const struct {
        platform::TDateTime Now;
        const char* CheckIn;
        const char* CheckOut;
    } cases[] = {
        {platform::EncodeDateTime(2016, 3, 1, 0, 30, 15), "2016-02-29 23:30:15", "2016-03-03 00:30:15"},
        {platform::EncodeDateTime(2015, 12, 31, 9, 5, 0), "2015-12-31 08:05:00", "2016-01-02 09:05:00"},
    };
    for (const auto& c : cases) {
        platform::SetClock([&c] { return c.Now; });
        THandTestForm form(*handService);
        EXPECT_EQ(Find<QLineEdit>(form, "CheckInDateTimeTxt")->text(), Q(c.CheckIn));
        EXPECT_EQ(Find<QLineEdit>(form, "CheckOutDateTimeTxt")->text(), Q(c.CheckOut));
    }
}

// Whether the first control stands left of (or above) the second once laid out.
struct Placement {
    const char* First;
    const char* Second;
    bool Across; // true: left to right in one row; false: top to bottom
};

void ExpectPlacements(QWidget& form, const std::vector<Placement>& placements) {
    form.show();
    QApplication::processEvents();
    auto rect = [&form](const char* name) {
        QWidget* widget = Find<QWidget>(form, name);
        return QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size());
    };
    for (const Placement& p : placements) {
        const QRect first = rect(p.First);
        const QRect second = rect(p.Second);
        if (p.Across) {
            // Same row: each one's middle lies within the other's height.
            EXPECT_LT(first.right(), second.left()) << p.First << " " << p.Second;
            EXPECT_TRUE(first.top() <= second.center().y() && second.center().y() <= first.bottom())
                << p.First << " " << p.Second;
        } else {
            EXPECT_LT(first.bottom(), second.top()) << p.First << " " << p.Second;
        }
    }
}

TEST_F(TestFormsTest, DialogRowsStandInTheirOrder) {
    THandTestForm handForm(*handService);
    ExpectPlacements(handForm, {
                                   {"OpenPortBtn", "beepBtn", true},
                                   {"beepBtn", "ClosePortBtn", true},
                                   {"OpenPortBtn", "RoomBuildingCodeTxt", false},
                                   {"RoomBuildingCodeTxt", "RoomFloorCodeTxt", true},
                                   {"RoomFloorCodeTxt", "RoomNoTxt", true},
                                   {"RoomBuildingCodeTxt", "CheckInDateTimeTxt", false},
                                   {"CheckInDateTimeTxt", "CheckOutDateTimeTxt", true},
                                   {"CheckInDateTimeTxt", "IsCopyCheckBox", false},
                                   {"IsCopyCheckBox", "WriteCardBtn", true},
                                   {"WriteCardBtn", "HandNoTxt", false},
                                   {"HandNoTxt", "ReadCardBtn", true},
                                   {"ReadCardBtn", "EraseCardBtn", true},
                               });
    TMemberTestForm memberForm(*memberService);
    ExpectPlacements(memberForm, {
                                     {"OpenPortBtn", "beepBtn", true},
                                     {"beepBtn", "ClosePortBtn", true},
                                     {"OpenPortBtn", "ChannelCmb", false},
                                     {"ChannelCmb", "CardNoEdit", false},
                                     {"CardNoEdit", "PasswordEdit", false},
                                     {"PasswordEdit", "ReadCardBtn", false},
                                     {"ReadCardBtn", "WriteCardBtn", true},
                                     {"WriteCardBtn", "PrintCardBtn", true},
                                 });
}

TEST_F(TestFormsTest, HandDialogButtonsCallTheDevice) {
    const struct {
        const char* Button;
        bool Result;
        const char* Call;
        const char* HandNoAfter;
    } cases[] = {
        {"OpenPortBtn", true, "OpenPort", ""},
        {"beepBtn", true, "Beep", ""},
        {"ClosePortBtn", true, "ClosePort", ""},
        {"WriteCardBtn", true, "IssueHand", ""}, // number and result are not shown
        {"EraseCardBtn", true, "EraseHand", ""},
        {"ReadCardBtn", true, "ReadHand", "H7"},
        {"ReadCardBtn", false, "ReadHand", "H7"}, // shown whatever the result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button);
        FormHand device;
        device.Result = c.Result;
        Bind(&device);
        THandTestForm form(*handService);
        Find<QPushButton>(form, c.Button)->click();
        EXPECT_EQ(device.Log.Calls, std::vector<std::string>{c.Call});
        EXPECT_TRUE(device.Log.OnStrand);
        EXPECT_EQ(Find<QLineEdit>(form, "HandNoTxt")->text(), Q(c.HandNoAfter));
    }
}

TEST_F(TestFormsTest, HandDialogWithoutDeviceDoesNothing) {
    Bind(static_cast<FormHand*>(nullptr));
    THandTestForm form(*handService);
    for (const char* name :
         {"OpenPortBtn", "beepBtn", "ClosePortBtn", "WriteCardBtn", "ReadCardBtn", "EraseCardBtn"}) {
        Find<QPushButton>(form, name)->click();
    }
    EXPECT_EQ(Find<QLineEdit>(form, "HandNoTxt")->text(), "");
    EXPECT_TRUE(hand.Log.Calls.empty());
}

TEST_F(TestFormsTest, MemberDialogShowsItsControls) {
    TMemberTestForm form(*memberService);
    EXPECT_EQ(form.windowTitle(), Q("测试"));
    EXPECT_EQ(form.minimumSize(), QSize(441, 311));
    EXPECT_EQ(form.maximumSize(), QSize(441, 311));

    const struct {
        const char* Name;
        const char* Caption;
    } buttons[] = {
        {"OpenPortBtn", "打开串口"}, {"beepBtn", "Beep"},      {"ClosePortBtn", "关闭串口"},
        {"ReadCardBtn", "读卡"},     {"WriteCardBtn", "写卡"}, {"PrintCardBtn", "打印卡"},
    };
    for (const auto& b : buttons) {
        QPushButton* button = Find<QPushButton>(form, b.Name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), Q(b.Caption)) << b.Name;
    }

    QComboBox* channel = Find<QComboBox>(form, "ChannelCmb");
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->isEditable());
    ASSERT_EQ(channel->count(), 2);
    EXPECT_EQ(channel->itemText(0), Q("酒店会员卡"));
    EXPECT_EQ(channel->itemText(1), Q("Tavrin联盟卡"));
    EXPECT_EQ(channel->currentIndex(), 0);
    EXPECT_EQ(LabelOf(form, channel), Q("类型"));

    for (const auto& [name, label] : {std::pair{"CardNoEdit", "卡号"}, std::pair{"PasswordEdit", "密码:"}}) {
        QLineEdit* edit = Find<QLineEdit>(form, name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "") << name;
        EXPECT_EQ(LabelOf(form, edit), Q(label)) << name;
    }
    EXPECT_TRUE(member.Log.Calls.empty());
}

TEST_F(TestFormsTest, MemberDialogChannelComesFromTheComboText) {
    const struct {
        int Index; // -1: type the text instead
        const char* Typed;
        int Channel;
    } cases[] = {
        {0, "", -1},        {1, "", 11},  {-1, "酒店会员卡", -1},
        {-1, "会员卡", 11}, {-1, "", 11}, {-1, "酒店会员卡 ", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Index) + " " + c.Typed);
        FormMember device;
        Bind(&device);
        TMemberTestForm form(*memberService);
        QComboBox* combo = Find<QComboBox>(form, "ChannelCmb");
        if (c.Index >= 0) {
            combo->setCurrentIndex(c.Index);
        } else {
            combo->setEditText(Q(c.Typed));
        }
        Find<QLineEdit>(form, "CardNoEdit")->setText("M5");
        Find<QPushButton>(form, "WriteCardBtn")->click();
        Find<QPushButton>(form, "ReadCardBtn")->click();
        const std::string channel = std::to_string(c.Channel);
        EXPECT_EQ(device.Log.Calls,
                  (std::vector<std::string>{"Write M5||||" + channel, "Read 0|" + channel}));
    }
}

TEST_F(TestFormsTest, MemberDialogButtonsCallTheDevice) {
    const struct {
        const char* Button;
        bool Result;
        const char* Call;
        const char* CardNoAfter;
        const char* PasswordAfter;
    } cases[] = {
        {"OpenPortBtn", true, "OpenPort", "M5", ""},
        {"beepBtn", true, "Beep", "M5", ""},
        {"ClosePortBtn", true, "ClosePort", "M5", ""},
        {"WriteCardBtn", false, "Write M5||||-1", "M5", ""},
        {"PrintCardBtn", true, "Print 88888888|\r\n当前消费:100\r\n卡内余额:300", "M5", ""},
        {"ReadCardBtn", true, "Read 0|-1", "M9", "1234"},
        {"ReadCardBtn", false, "Read 0|-1", "M9", "1234"}, // shown whatever the result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button);
        FormMember device;
        device.Result = c.Result;
        Bind(&device);
        TMemberTestForm form(*memberService);
        Find<QLineEdit>(form, "CardNoEdit")->setText("M5");
        Find<QPushButton>(form, c.Button)->click();
        EXPECT_EQ(device.Log.Calls, std::vector<std::string>{c.Call});
        EXPECT_TRUE(device.Log.OnStrand);
        EXPECT_EQ(Find<QLineEdit>(form, "CardNoEdit")->text(), Q(c.CardNoAfter));
        EXPECT_EQ(Find<QLineEdit>(form, "PasswordEdit")->text(), Q(c.PasswordAfter));
    }
}

TEST_F(TestFormsTest, MemberDialogWithoutDeviceDoesNothing) {
    Bind(static_cast<FormMember*>(nullptr));
    TMemberTestForm form(*memberService);
    for (const char* name :
         {"OpenPortBtn", "beepBtn", "ClosePortBtn", "ReadCardBtn", "WriteCardBtn", "PrintCardBtn"}) {
        Find<QPushButton>(form, name)->click();
    }
    EXPECT_EQ(Find<QLineEdit>(form, "CardNoEdit")->text(), "");
    EXPECT_EQ(Find<QLineEdit>(form, "PasswordEdit")->text(), "");
    EXPECT_TRUE(member.Log.Calls.empty());
}

// Opens the dialog modally through its Show function, checks what is up
// and closes it; the function returns and leaves no dialog behind.
template <typename Form> void ShowAndClose(const std::function<void(QWidget*)>& show, const char* className) {
    QString seen;
    bool wasModal = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        seen = modal->metaObject()->className();
        wasModal = modal->isModal() && modal->isVisible();
        static_cast<QDialog*>(modal)->reject();
    });
    show(nullptr);
    EXPECT_EQ(seen, QString(className));
    EXPECT_TRUE(wasModal);
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<Form*>(widget), nullptr);
    }
}

TEST_F(TestFormsTest, ShowFunctionsRunTheDialogsModally) {
    ShowAndClose<THandTestForm>([this](QWidget* owner) { ShowHandTestDialog(owner, *handService); },
                                "THandTestForm");
    ShowAndClose<TMemberTestForm>([this](QWidget* owner) { ShowMemberTestDialog(owner, *memberService); },
                                  "TMemberTestForm");
}

} // namespace
