#include "app/DataDirectoryErrorUnit.h"

#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>

#include "platform/ui/MessageBox.h"

std::string UserName() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(::geteuid());
}

void ShowDataDirectoryError(const TDataDirectoryError& error) {
    QString text = QCoreApplication::translate("DataDirectory", "无法使用数据目录 %1：%2")
                       .arg(QString::fromStdString(error.Dir()), QString::fromStdString(error.Reason()));
    if (!error.GroupToJoin().empty())
        text += QCoreApplication::translate(
                    "DataDirectory", "\n\n请管理员把用户 %1 加入组 %2（sudo adduser %1 %2），然后重新登录。")
                    .arg(QString::fromStdString(UserName()), QString::fromStdString(error.GroupToJoin()));
    platform::ui::MessageBox(nullptr, text.toStdString(),
                             QCoreApplication::translate("DataDirectory", "提示").toStdString(),
                             platform::ui::TMsgIcon::Error);
}
