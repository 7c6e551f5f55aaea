// A desk user started from the menu reads no standard error: an unusable
// data directory is told in a message box, with the group to join when
// joining it would help.

#include <string>
#include <vector>

#include "app/DataDirectoryErrorUnit.h"
#include "platform/ui/Translation.h"
#include "support/FormTestSupport.h"

using namespace formtest;
using platform::ui::TLanguage;
using platform::ui::TMsgButtons;
using platform::ui::TMsgIcon;

namespace {

struct BoxCase {
    TLanguage language;
    std::string group;
    std::string text;
    std::string caption;
};

TEST(DataDirectoryErrorTest, TellsTheDirectoryWhyAndTheGroupToJoin) {
    const std::string user = UserName();
    const std::vector<BoxCase> cases = {
        {TLanguage::Chinese, "", "无法使用数据目录 /var/lib/strevan：cannot write there: Permission denied",
         "提示"},
        {TLanguage::Chinese, "strevan",
         "无法使用数据目录 /var/lib/strevan：cannot write there: Permission denied\n\n请管理员把用户 " +
             user + " 加入组 strevan（sudo adduser " + user + " strevan），然后重新登录。",
         "提示"},
        {TLanguage::English, "strevan",
         "Cannot use the data directory /var/lib/strevan: cannot write there: Permission denied\n\nAsk the "
         "administrator to add the user " +
             user + " to the group strevan (sudo adduser " + user + " strevan), then log in again.",
         "Notice"},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(platform::ui::SetLanguage(c.language, "strevan"));
        TMessageRecorder boxes;
        ShowDataDirectoryError(
            TDataDirectoryError("/var/lib/strevan", "cannot write there: Permission denied", c.group));
        EXPECT_EQ(boxes.messages, (Boxes{{c.text, c.caption, TMsgIcon::Error, TMsgButtons::Ok}}));
    }
    platform::ui::SetLanguage(TLanguage::Chinese, "strevan");
}

} // namespace
