/*
 * Checks the form's window texts and message boxes in English and in Chinese. The fixture installs
 * a message box handler that records each request and answers Ok, so no dialog waits for a user.
 * The chosen language outlives a form, so a test sets it before building its TForm1, and TearDown
 * puts Chinese back for the next test.
 */
#include "Unit1.h"

#include "platform/ui/MessageBox.h"
#include "platform/ui/Translation.h"
#include "support/WidgetTexts.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <string>
#include <vector>

namespace {

using platform::ui::TLanguage;

class Form1LanguageTest : public testing::Test {
protected:
    void SetUp() override {
        // The handler captures this, so TearDown must put the previous one back before the fixture
        // dies; a later box would otherwise be pushed into a destroyed vector.
        previous_ = platform::ui::SetMessageBoxHandler([this](const platform::ui::TMsgRequest& box) {
            boxes.push_back(box);
            return platform::ui::TMsgResult::Ok;
        });
    }
    void TearDown() override {
        platform::ui::SetMessageBoxHandler(previous_);
        platform::ui::SetLanguage(TLanguage::Chinese, "tolvik");
    }

    std::vector<platform::ui::TMsgRequest> boxes;

private:
    platform::ui::TMessageBoxHandler previous_;
};

TEST_F(Form1LanguageTest, EnglishWindowHoldsNoChineseText) {
    ASSERT_TRUE(platform::ui::SetLanguage(TLanguage::English, "tolvik"));
    TForm1 form;
    EXPECT_EQ(form.windowTitle().toStdString(), "K58 Card Demo");
    EXPECT_FALSE(testsupport::WidgetTexts(&form).empty());
    EXPECT_EQ(testsupport::ChineseTexts(&form), std::vector<std::string>{});
    form.show();
    EXPECT_EQ(testsupport::ClippedTexts(&form), std::vector<std::string>{});
    // Its messages too.
    form.findChild<QPushButton*>("Button5")->setEnabled(true);
    form.Button5Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Driver unloaded");
    EXPECT_EQ(boxes[0].Caption, "Information");
}

TEST_F(Form1LanguageTest, ChineseIsTheDefaultAndComesBackAfterEnglish) {
    // The first pass sets no language and so depends on Chinese being in force already.
    for (const bool afterEnglish : {false, true}) {
        SCOPED_TRACE(afterEnglish ? "after English" : "as started");
        if (afterEnglish) {
            platform::ui::SetLanguage(TLanguage::English, "tolvik");
            platform::ui::SetLanguage(TLanguage::Chinese, "tolvik");
        }
        // The vector lives across both passes, and the size check expects one box per pass.
        boxes.clear();
        TForm1 form;
        EXPECT_EQ(form.windowTitle().toStdString(), "K58卡操作演示程序");
        EXPECT_EQ(form.findChild<QPushButton*>("Button4")->text().toStdString(), "加载接口");
        form.Button5Click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, "卸载接口成功");
        EXPECT_EQ(boxes[0].Caption, "信息");
    }
}

} // namespace
