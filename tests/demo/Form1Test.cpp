/*
 * Drives the card form through its widgets against an emulated encoder and checks the boxes it
 * raises, its fields and the bytes on the card. Each test gets a fresh TForm1 and a message box
 * handler that stores boxes in shownBoxes instead of showing them. Most card tests start an
 * Emulator, load the driver through the port box and Button4, click further buttons with Click,
 * then compare ReadGroup or Sector0 with expected values. The application object comes from a
 * global environment, because it must exist before a form is built.
 */
#include "InterfaceW412V8.h"
#include "Unit1.h"

#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "support/Emulator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::ui::TMsgIcon;

// One QApplication for the whole test program.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<platform::ui::TApplication>(argc_, argv_,
                                                            platform::ui::TErrorText::EndWithPeriod);
    }
    // Runs after the last test but still inside the test run, so the application does not live on
    // until gtest deletes the environment.
    void TearDown() override { app_.reset(); }

private:
    // Qt needs argc and argv to stay valid as long as the application exists. As members declared
    // before app_ they are destroyed after it.
    int argc_ = 1;
    char name_[16] = "demo_form_test";
    // The name sits in a writable array because argv is a char**, and the list ends with a null
    // pointer as C programs expect.
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<platform::ui::TApplication> app_;
};
// Runs during static initialisation, so the environment is registered before the tests start.
// gtest owns the object and deletes it; nothing here may do so.
[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

// The parts of a message request that the tests compare, with the texts as QString so that they
// match Qt literals and widget texts directly.
struct Box {
    QString text;
    QString caption;
    TMsgIcon icon;
};
// Global so that the handler needs no capture. SetUp and Click empty it, so after a Click it holds
// just that click's boxes.
std::vector<Box> shownBoxes;

const QString kInfo = QStringLiteral("信息");
const QString kError = QStringLiteral("错误");

// The text the library gives for the error of its last failed call on this thread.
QString LibraryErrorText() {
    // The buffer is zeroed and two bytes longer than the length passed on, so a text that fills
    // all 127 bytes still ends in a zero.
    char buffer[129] = {};
    StrErrno(GetLastErrno(), buffer, 127);
    return QString::fromUtf8(buffer);
}

class Form1Test : public testing::Test {
protected:
    void SetUp() override {
        shownBoxes.clear();
        previousHandler_ = platform::ui::SetMessageBoxHandler([](const platform::ui::TMsgRequest& box) {
            shownBoxes.push_back(
                {QString::fromStdString(box.Text), QString::fromStdString(box.Caption), box.Icon});
            return platform::ui::TMsgResult::Ok;
        });
        // Built after the handler is in place, so a box raised during construction would be
        // recorded instead of blocking the run.
        form_ = std::make_unique<TForm1>();
    }
    void TearDown() override {
        // The form goes while the recording handler is still installed. A test may already have
        // reset it, and a second reset does nothing.
        form_.reset();
        platform::ui::SetMessageBoxHandler(previousHandler_);
    }

    // Looks a child up by object name and type. A miss records a failure and returns null; helpers
    // such as Edit and Click use the result at once, so they need a control of that name and type
    // to exist.
    template <typename T> T* Get(const char* name) {
        T* control = form_->findChild<T*>(name);
        if (control == nullptr)
            ADD_FAILURE() << "no control " << name;
        return control;
    }
    QLineEdit* Edit(const char* name) { return Get<QLineEdit>(name); }
    QString Text(const char* name) { return Edit(name)->text(); }
    void SetText(const char* name, const QString& text) { Edit(name)->setText(text); }
    bool Enabled(const char* name) { return Get<QWidget>(name)->isEnabled(); }

    // Clicks a button and returns the one box it showed.
    Box Click(const char* button) {
        shownBoxes.clear();
        // click() runs the button's handler before it returns. On a disabled button it does
        // nothing, which then shows up below as zero boxes.
        Get<QPushButton>(button)->click();
        if (shownBoxes.size() != 1) {
            ADD_FAILURE() << button << " showed " << shownBoxes.size() << " boxes";
            // The empty texts make the caller's own comparison fail as well, after the failure
            // recorded here.
            return {};
        }
        return shownBoxes.front();
    }

    // Loads the driver the way a user would: port name into Edit1, then Button4. The ASSERT leaves
    // only this helper, so after a failed load the calling test still runs on.
    void Load(const std::string& port) {
        SetText("Edit1", QString::fromStdString(port));
        const Box box = Click("Button4");
        ASSERT_EQ(QStringLiteral("加载接口成功"), box.text);
    }

    // The record in sector 0 of the card file: nineteen little-endian 32-bit values.
    static std::vector<int32_t> Sector0(const std::string& image) {
        // Starts from zeros and takes bytes past the end of the image as 0, so an empty or short
        // image still gives nineteen fields.
        std::vector<int32_t> fields(19, 0);
        for (size_t i = 0; i < fields.size(); ++i) {
            uint32_t value = 0;
            for (size_t b = 0; b < 4; ++b) {
                const size_t at = i * 4 + b;
                const uint8_t byte = at < image.size() ? static_cast<uint8_t>(image[at]) : 0;
                // Byte b lands at bit 8 * b: E0 07 00 00 gives 0x7E0, which is 2016. Bytes are
                // widened as unsigned, since a plain char of FF could spread its sign over the
                // higher bits; the final cast turns FE FF FF FF into -2.
                value |= uint32_t{byte} << (8 * b);
            }
            fields[i] = static_cast<int32_t>(value);
        }
        return fields;
    }
    // The inverse of Sector0: low byte first, four bytes a field, so nineteen fields make 76
    // bytes.
    static std::string CardImage(const std::vector<int32_t>& fields) {
        std::string image;
        for (const int32_t field : fields)
            for (size_t b = 0; b < 4; ++b)
                image.push_back(static_cast<char>((static_cast<uint32_t>(field) >> (8 * b)) & 0xFF));
        return image;
    }

    // Takes the read side as one map, so a test can compare all eight values at once and a
    // mismatch prints them together. The tick becomes a word to fit the same value type.
    std::map<std::string, QString> ReadGroup() {
        std::map<std::string, QString> texts;
        for (const char* name : {"Edit18", "Edit3", "Edit16", "Edit17", "Edit2", "Edit10", "Edit14"})
            texts[name] = Text(name);
        texts["CheckBox2"] = Get<QCheckBox>("CheckBox2")->isChecked() ? "ticked" : "clear";
        return texts;
    }

    platform::ui::TMessageBoxHandler previousHandler_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(Form1Test, InitialState) {
    EXPECT_EQ("Form1", form_->objectName());
    EXPECT_EQ(QStringLiteral("K58卡操作演示程序"), form_->windowTitle());

    struct EditRow {
        const char* name;
        const char* group; // parent group box, or nullptr above the groups
        const char* label;
        const char* text;
        bool enabled;
    };
    const EditRow edits[] = {
        {"Edit1", nullptr, "串口名：", "COM3", true},
        {"Edit18", "GroupBox1", "卡类型：", "", false},
        {"Edit3", "GroupBox1", "楼栋编号：", "1", false},
        {"Edit16", "GroupBox1", "楼层编号：", "1", false},
        {"Edit17", "GroupBox1", "客房编号：", "1", false},
        {"Edit2", "GroupBox1", "起始时间：", "2016/1/1 00:00", false},
        {"Edit10", "GroupBox1", "一分钟内序号：", "0", false},
        {"Edit14", "GroupBox1", "结束时间：", "2016/1/1 00:00", false},
        {"Edit5", "GroupBox2", "楼栋编号：", "1", true},
        {"Edit12", "GroupBox2", "楼层编号：", "1", true},
        {"Edit13", "GroupBox2", "客房编号：", "1", true},
        {"Edit4", "GroupBox2", "起始时间：", "2016/3/23 22:00", true},
        {"Edit6", "GroupBox2", "一分钟内序号：", "0", true},
        {"Edit8", "GroupBox2", "结束时间：", "2016/3/24 12:00", true},
    };
    // Ties each label to its edit through the buddy. An edit without one looks up an empty text
    // here and fails the label check below.
    std::map<QString, QString> labelOf;
    for (const QLabel* label : form_->findChildren<QLabel*>())
        if (label->buddy() != nullptr)
            labelOf[label->buddy()->objectName()] = label->text();
    for (const auto& row : edits) {
        SCOPED_TRACE(row.name);
        QLineEdit* edit = Edit(row.name);
        ASSERT_NE(nullptr, edit);
        EXPECT_EQ(QString::fromUtf8(row.text), edit->text());
        EXPECT_EQ(row.enabled, edit->isEnabled());
        EXPECT_EQ(QString::fromUtf8(row.label), labelOf[row.name]);
        // isAncestorOf accepts a group box at any depth above the edit, while the other branch
        // looks at the direct parent alone.
        if (row.group != nullptr)
            EXPECT_TRUE(Get<QGroupBox>(row.group)->isAncestorOf(edit));
        else
            EXPECT_EQ(nullptr, qobject_cast<QGroupBox*>(edit->parentWidget()));
    }

    struct ButtonRow {
        const char* name;
        const char* caption;
        bool enabled;
    };
    const ButtonRow buttons[] = {
        {"Button1", "读卡", true},     {"Button2", "制宾客卡", true},  {"Button3", "清除卡内容", true},
        {"Button4", "加载接口", true}, {"Button5", "卸载接口", false},
    };
    for (const auto& row : buttons) {
        SCOPED_TRACE(row.name);
        const QPushButton* button = Get<QPushButton>(row.name);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(QString::fromUtf8(row.caption), button->text());
        EXPECT_EQ(row.enabled, button->isEnabled());
    }

    const struct {
        const char* name;
        const char* group;
        bool enabled;
    } checks[] = {{"CheckBox2", "GroupBox1", false}, {"CheckBox1", "GroupBox2", true}};
    for (const auto& row : checks) {
        SCOPED_TRACE(row.name);
        const QCheckBox* check = Get<QCheckBox>(row.name);
        ASSERT_NE(nullptr, check);
        EXPECT_EQ(QStringLiteral("是否挂失"), check->text());
        EXPECT_FALSE(check->isChecked());
        EXPECT_EQ(row.enabled, check->isEnabled());
        EXPECT_TRUE(Get<QGroupBox>(row.group)->isAncestorOf(check));
    }
    EXPECT_EQ(QStringLiteral("读卡数据"), Get<QGroupBox>("GroupBox1")->title());
    EXPECT_EQ(QStringLiteral("写卡数据"), Get<QGroupBox>("GroupBox2")->title());

    // Port and buttons above the groups; read group on the left.
    form_->show();
    // Read after show(), because Qt lays out a window's children when it is shown; earlier the
    // rectangles would not be the final ones.
    const QRect readGroup = Get<QWidget>("GroupBox1")->geometry();
    const QRect writeGroup = Get<QWidget>("GroupBox2")->geometry();
    EXPECT_LT(readGroup.right(), writeGroup.left());
    for (const char* name : {"Edit1", "Button1", "Button2", "Button3", "Button4", "Button5"}) {
        SCOPED_TRACE(name);
        const QWidget* control = Get<QWidget>(name);
        // Maps the point just under the control's bottom edge into form coordinates, because the
        // control may sit in a nested parent whose own coordinates could not be compared with the
        // group's.
        EXPECT_LT(control->mapTo(form_.get(), QPoint(0, control->height())).y(), readGroup.top());
    }
}

// Follows one driver through its life: loading swaps which of Button4 and Button5 is enabled, a
// read works, unloading swaps them back, and the next read ends in an error box.
TEST_F(Form1Test, LoadAndUnloadSwapTheButtons) {
    testsupport::Emulator encoder;
    Load(encoder.LinkPath());
    EXPECT_FALSE(Enabled("Button4"));
    EXPECT_TRUE(Enabled("Button5"));
    // Load ends with a Click on Button4, so front() is still the box of the load.
    EXPECT_EQ(kInfo, shownBoxes.front().caption);
    EXPECT_EQ(TMsgIcon::None, shownBoxes.front().icon);

    // The driver is in use: a card can be read through it.
    EXPECT_EQ(QStringLiteral("读卡成功"), Click("Button1").text);

    const Box unload = Click("Button5");
    EXPECT_EQ(QStringLiteral("卸载接口成功"), unload.text);
    EXPECT_EQ(kInfo, unload.caption);
    EXPECT_EQ(TMsgIcon::None, unload.icon);
    EXPECT_TRUE(Enabled("Button4"));
    EXPECT_FALSE(Enabled("Button5"));

    // Unloaded: the card calls get no driver and fail with the library's text.
    const Box read = Click("Button1");
    EXPECT_EQ(kError, read.caption);
    // The wording belongs to the library, so this test asks only that there is some.
    EXPECT_FALSE(read.text.isEmpty());
}

TEST_F(Form1Test, FailedLoadKeepsTheButtonsAndUnloadStillReportsSuccess) {
    testsupport::TempDir dir("tolvik");
    // Nothing creates this path in the temporary directory, so there is no port to open and the
    // load has to fail.
    SetText("Edit1", QString::fromStdString(dir.File("no-such-port")));
    const Box load = Click("Button4");
    EXPECT_EQ(QStringLiteral("加载接口失败"), load.text);
    EXPECT_EQ(kError, load.caption);
    EXPECT_EQ(TMsgIcon::None, load.icon);
    EXPECT_TRUE(Enabled("Button4"));
    EXPECT_FALSE(Enabled("Button5"));

    // The button is disabled now; its handler still reports success.
    shownBoxes.clear();
    // Called directly, since Qt ignores click() on a disabled button. Click is bypassed, so the
    // boxes had to be cleared by hand.
    form_->Button5Click();
    ASSERT_EQ(1u, shownBoxes.size());
    EXPECT_EQ(QStringLiteral("卸载接口成功"), shownBoxes.front().text);
    EXPECT_EQ(kInfo, shownBoxes.front().caption);
    EXPECT_TRUE(Enabled("Button4"));
    EXPECT_FALSE(Enabled("Button5"));
}

// Records below list CardType, StartYear..StartMinute, SeqInMinute, Building, Floor,
// Room, IsLost, EndYear..EndMinute, Reserved1..3.
TEST_F(Form1Test, WriteTakesEveryFieldFromItsBox) {
    // A case lists only its changes to the initial texts but the whole expected record, so a value
    // that lands in the wrong field shows up too.
    struct WriteCase {
        const char* name;
        std::vector<std::pair<const char*, const char*>> texts; // changes to the initial boxes
        bool lost;
        std::vector<int32_t> record;
    };
    // Time texts may stop early: "2017/5/6" fills year, month and day and leaves hour and minute
    // 0, while "2017/5/7 9" fills the hour as well and leaves only the minute 0. Signs are
    // accepted, so building "-2" is stored as -2 and room "+7" as 7. The first field is 1
    // throughout, the value that the read test shows as a guest card.
    const WriteCase cases[] = {
        {"initial fields", {}, false, {1, 2016, 3, 23, 22, 0, 0, 1, 1, 1, 0, 2016, 3, 24, 12, 0, 0, 0, 0}},
        {"every box its own value",
         {{"Edit5", "3"},
          {"Edit12", "12"},
          {"Edit13", "1234"},
          {"Edit6", "5"},
          {"Edit4", "2020/1/2 3:04"},
          {"Edit8", "2020/12/31 23:59"}},
         true,
         {1, 2020, 1, 2, 3, 4, 5, 3, 12, 1234, 1, 2020, 12, 31, 23, 59, 0, 0, 0}},
        {"short time texts leave zeros",
         {{"Edit4", "2017/5/6"}, {"Edit8", "2017/5/7 9"}},
         false,
         {1, 2017, 5, 6, 0, 0, 0, 1, 1, 1, 0, 2017, 5, 7, 9, 0, 0, 0, 0}},
        {"signs",
         {{"Edit5", "-2"}, {"Edit13", "+7"}},
         false,
         {1, 2016, 3, 23, 22, 0, 0, -2, 1, 7, 0, 2016, 3, 24, 12, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own encoder and form, so neither card contents nor box texts carry
        // over from the case before.
        testsupport::Emulator encoder;
        form_ = std::make_unique<TForm1>();
        Load(encoder.LinkPath());
        for (const auto& [name, text] : c.texts)
            SetText(name, QString::fromUtf8(text));
        Get<QCheckBox>("CheckBox1")->setChecked(c.lost);
        const Box write = Click("Button2");
        EXPECT_EQ(QStringLiteral("制宾客卡成功"), write.text);
        EXPECT_EQ(kInfo, write.caption);
        EXPECT_EQ(TMsgIcon::None, write.icon);
        EXPECT_EQ(c.record, Sector0(encoder.CardImage()));
        form_.reset(); // the driver goes before its encoder
    }
}

// The record's first field decides what is shown: 1 fills the boxes from the card, while 2, or the
// 0 of a blank card, gives one fixed set of values. The read reports success in both situations.
TEST_F(Form1Test, ReadShowsGuestCardsAndFixedValuesForOthers) {
    testsupport::Emulator encoder;
    Load(encoder.LinkPath());
    using Group = std::map<std::string, QString>;
    const Group notGuest = {
        {"Edit18", QStringLiteral("非宾客卡")},
        {"Edit3", "1"},
        {"Edit16", "1"},
        {"Edit17", "1"},
        {"Edit2", "2013/01/01 00:00"},
        {"Edit10", "0"},
        {"Edit14", "2013/01/01 23:59"},
        {"CheckBox2", "clear"},
    };
    struct ReadCase {
        const char* name;
        std::string image;
        Group shown;
    };
    // The small numbers show the formatting. Time parts are padded to at least two digits and
    // never cut: year 7 appears as "07", minute 9 as "09" and year 123456 in full. Building,
    // floor, room and sequence number are not padded. An IsLost of 2 ticks the box just as 1 does.
    const ReadCase cases[] = {
        {"guest card",
         CardImage({1, 2020, 1, 2, 3, 4, 5, 3, 12, 1234, 1, 2020, 12, 31, 23, 59, 0, 0, 0}),
         {{"Edit18", QStringLiteral("宾客卡")},
          {"Edit3", "3"},
          {"Edit16", "12"},
          {"Edit17", "1234"},
          {"Edit2", "2020/01/02 03:04"},
          {"Edit10", "5"},
          {"Edit14", "2020/12/31 23:59"},
          {"CheckBox2", "ticked"}}},
        {"not a guest card",
         CardImage({2, 2020, 1, 2, 3, 4, 5, 3, 12, 1234, 1, 2020, 12, 31, 23, 59, 0, 0, 0}), notGuest},
        {"guest card, small numbers",
         CardImage({1, 7, 1, 2, 0, 9, 0, 0, 0, 0, 2, 123456, 10, 11, 12, 13, 0, 0, 0}),
         {{"Edit18", QStringLiteral("宾客卡")},
          {"Edit3", "0"},
          {"Edit16", "0"},
          {"Edit17", "0"},
          {"Edit2", "07/01/02 00:09"},
          {"Edit10", "0"},
          {"Edit14", "123456/10/11 12:13"},
          {"CheckBox2", "ticked"}}},
        {"blank card", "", notGuest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One form reads all the cards in turn, so a value left from the previous card would show.
        // The second case, for instance, must clear the tick that the first one set.
        encoder.PutCard(c.image);
        const Box read = Click("Button1");
        EXPECT_EQ(QStringLiteral("读卡成功"), read.text);
        EXPECT_EQ(kInfo, read.caption);
        EXPECT_EQ(TMsgIcon::None, read.icon);
        EXPECT_EQ(c.shown, ReadGroup());
    }
}

TEST_F(Form1Test, ClearBlanksTheCard) {
    testsupport::Emulator encoder;
    Load(encoder.LinkPath());
    ASSERT_EQ(QStringLiteral("制宾客卡成功"), Click("Button2").text);
    // Proves that there is a record to remove; without it, the zeros after clearing would show
    // nothing.
    ASSERT_NE(std::vector<int32_t>(19, 0), Sector0(encoder.CardImage()));

    const Box clear = Click("Button3");
    EXPECT_EQ(QStringLiteral("清除卡内容成功"), clear.text);
    EXPECT_EQ(kInfo, clear.caption);
    EXPECT_EQ(TMsgIcon::None, clear.icon);
    // Sector0 takes missing bytes as 0, so an emptied card and a zero-filled one both pass.
    EXPECT_EQ(std::vector<int32_t>(19, 0), Sector0(encoder.CardImage()));
}

TEST_F(Form1Test, LibraryFailuresShowTheLibraryText) {
    testsupport::Emulator encoder;
    Load(encoder.LinkPath());
    encoder.RemoveCard();
    // Taken before the failing calls and compared after them, to show that a failed read leaves
    // the old values in place.
    const auto before = ReadGroup();

    for (const char* button : {"Button1", "Button2", "Button3"}) {
        SCOPED_TRACE(button);
        const Box box = Click(button);
        // The library keeps the error per thread: this thread made the failed call.
        EXPECT_EQ(LibraryErrorText(), box.text);
        EXPECT_FALSE(box.text.isEmpty());
        EXPECT_EQ(kError, box.caption);
        EXPECT_EQ(TMsgIcon::None, box.icon);
    }
    EXPECT_EQ(before, ReadGroup());
    EXPECT_FALSE(encoder.HasCard());
}

TEST_F(Form1Test, BadNumberIsShownAndNothingIsWritten) {
    testsupport::Emulator encoder;
    Load(encoder.LinkPath());
    // The driver is loaded and a card is present, so an unchanged image later means that the
    // conversion failed before anything was written.
    const std::string blankCard = encoder.CardImage();

    struct BadCase {
        std::vector<std::pair<const char*, const char*>> texts;
        const char* message;
    };
    // The messages end with a period that the EConvertError text checked in ScanfTest does not
    // have; QtEnvironment creates the application with EndWithPeriod. In "2016-3-23 22:00" the
    // minus signs count as part of the number, so the text up to the space is taken as one integer
    // and refused.
    const BadCase cases[] = {
        {{{"Edit5", "abc"}}, "'abc' is not a valid integer value."},
        {{{"Edit6", ""}}, "'' is not a valid integer value."},
        {{{"Edit12", "1.5"}}, "'1.5' is not a valid integer value."},
        {{{"Edit13", "99999999999"}}, "'99999999999' is not a valid integer value."},
        // Sequence number first, then building.
        {{{"Edit5", "b"}, {"Edit6", "s"}}, "'s' is not a valid integer value."},
        {{{"Edit4", "2016-3-23 22:00"}}, "'2016-3-23' is not a valid integer value."},
        {{{"Edit8", "2016/3/24 1-2:00"}}, "'1-2' is not a valid integer value."},
    };
    const char* writeBoxes[] = {"Edit5", "Edit12", "Edit13", "Edit4", "Edit6", "Edit8"};
    // Every case starts again from these texts, so the bad values of one case cannot cause the
    // error of the next.
    std::map<std::string, QString> initial;
    for (const char* name : writeBoxes)
        initial[name] = Text(name);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (const char* name : writeBoxes)
            SetText(name, initial[name]);
        for (const auto& [name, text] : c.texts)
            SetText(name, QString::fromUtf8(text));
        const Box box = Click("Button2");
        EXPECT_EQ(QString::fromUtf8(c.message), box.text);
        // Conversion errors are shown differently from the form's own boxes: the caption is the
        // application's display name and the icon is Error, where library failures use kError and
        // no icon.
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), box.caption);
        EXPECT_EQ(TMsgIcon::Error, box.icon);
        EXPECT_EQ(blankCard, encoder.CardImage());
    }
    // The window carries on: the initial fields still write.
    for (const char* name : writeBoxes)
        SetText(name, initial[name]);
    EXPECT_EQ(QStringLiteral("制宾客卡成功"), Click("Button2").text);
    EXPECT_NE(blankCard, encoder.CardImage());
}

} // namespace
