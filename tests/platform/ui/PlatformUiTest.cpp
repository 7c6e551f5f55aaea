#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>

#include "platform/ui/Application.h"
#include "support/Forms.h"

using namespace formtest;
using platform::ui::TMsgButtons;
using platform::ui::TMsgIcon;
using platform::ui::TMsgResult;

namespace {

struct BoxCase {
    const char* what;
    TMsgIcon icon;
    TMsgButtons buttons;
    QMessageBox::Icon qtIcon;
    std::vector<std::string> buttonTexts;
    const char* press; // the button pressed, none: the box closed
    TMsgResult result;
};

TEST(PlatformUiTest, RealMessageBoxShowsTextCaptionIconAndChineseButtons) {
    const std::vector<BoxCase> cases = {
        {"information",
         TMsgIcon::Information,
         TMsgButtons::Ok,
         QMessageBox::Information,
         {"确定"},
         "确定",
         TMsgResult::Ok},
        {"error closed",
         TMsgIcon::Error,
         TMsgButtons::Ok,
         QMessageBox::Critical,
         {"确定"},
         nullptr,
         TMsgResult::Ok},
        {"plain, cancel",
         TMsgIcon::None,
         TMsgButtons::OkCancel,
         QMessageBox::NoIcon,
         {"确定", "取消"},
         "取消",
         TMsgResult::Cancel},
        {"closed counts as cancel",
         TMsgIcon::None,
         TMsgButtons::OkCancel,
         QMessageBox::NoIcon,
         {"确定", "取消"},
         nullptr,
         TMsgResult::Cancel},
        {"yes",
         TMsgIcon::None,
         TMsgButtons::YesNo,
         QMessageBox::NoIcon,
         {"是(&Y)", "否(&N)"},
         "是(&Y)",
         TMsgResult::Yes},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        TModalDriver boxes({[&c](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle().toStdString(), "提示");
            EXPECT_EQ(box->text().toStdString(), "A <b>plain</b> text\n第二行");
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->icon(), c.qtIcon);
            std::vector<std::string> texts;
            QAbstractButton* pressed = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                texts.push_back(button->text().toStdString());
                if (c.press && button->text().toStdString() == c.press)
                    pressed = button;
            }
            std::sort(texts.begin(), texts.end());
            std::vector<std::string> expected = c.buttonTexts;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(texts, expected);
            if (pressed)
                pressed->click();
            else
                box->close();
        }});
        EXPECT_EQ(platform::ui::MessageBox(nullptr, "A <b>plain</b> text\n第二行", "提示", c.icon, c.buttons),
                  c.result);
        EXPECT_EQ(boxes.StepsRun(), 1u);
    }
}

TEST(PlatformUiTest, HandlerSeesTheMessageAndGivesTheAnswerUntilRestored) {
    std::vector<platform::ui::TMsgRequest> seen;
    auto previous = platform::ui::SetMessageBoxHandler([&seen](const platform::ui::TMsgRequest& request) {
        seen.push_back(request);
        return TMsgResult::No;
    });
    EXPECT_EQ(platform::ui::MessageBox(nullptr, "文本", "标题", TMsgIcon::Error, TMsgButtons::YesNo),
              TMsgResult::No);
    EXPECT_EQ(seen, (Boxes{{"文本", "标题", TMsgIcon::Error, TMsgButtons::YesNo}}));
    EXPECT_FALSE(previous);
    auto mine = platform::ui::SetMessageBoxHandler(previous);
    EXPECT_TRUE(mine);
}

// An object whose event handler fails, as a form's handler may.
class TFailingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("'x' is not a valid integer value");
        return QObject::event(e);
    }
};

TEST(PlatformUiTest, ErrorsEscapingHandlersAreShownWithTheApplicationTitle) {
    QGuiApplication::setApplicationDisplayName("TavrinQelos门锁接口");
    TMessageRecorder boxes;
    // Through the event dispatch: the application's last-chance handler.
    TFailingObject object;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&object, &event);
    // Through a handler body of ours.
    platform::ui::Guarded([] { throw std::runtime_error("磁盘已满"); });
    EXPECT_EQ(boxes.messages, (Boxes{{"'x' is not a valid integer value", "TavrinQelos门锁接口",
                                      TMsgIcon::Error, TMsgButtons::Ok},
                                     {"磁盘已满", "TavrinQelos门锁接口", TMsgIcon::Error, TMsgButtons::Ok}}));
}

} // namespace
