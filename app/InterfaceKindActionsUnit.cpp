#include "app/InterfaceKindActionsUnit.h"

#include <QCoreApplication>

#include <optional>

#include <QWidget>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "kinds/ui/HandTestFormUnit.h"
#include "kinds/ui/MemberTestFormUnit.h"
#include "platform/ui/MessageBox.h"

namespace {

// The kinds' window texts as the table of interface kinds writes them, so
// the translation tools find them.
[[maybe_unused]] const char* const KindTexts[] = {
    QT_TRANSLATE_NOOP("InterfaceKind", "TavrinQelos门锁接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "TavrinQelos公安接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "TavrinQelos会员卡接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "TavrinQelos手牌接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "关于 TavrinQelos门锁接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "关于 TavrinQelos公安接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "关于 TavrinQelos会员卡接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "关于 TavrinQelos手牌接口"),
    QT_TRANSLATE_NOOP("InterfaceKind", "门锁接口监听服务器已经启动..."),
    QT_TRANSLATE_NOOP("InterfaceKind", "公安接口监听服务器已经启动..."),
    QT_TRANSLATE_NOOP("InterfaceKind", "会员卡接口监听服务器已经启动..."),
    QT_TRANSLATE_NOOP("InterfaceKind", "手牌接口监听服务器已经启动..."),
    QT_TRANSLATE_NOOP("InterfaceKind", "接口监听服务器已经停止。"),
};

// Each action does nothing while the kind's device is empty.

void DoorlockOption(QWidget*) {
    if (Doorlock)
        Doorlock->ShowOptionDialog();
}

void DoorlockTest(QWidget* owner, const THandlerServices& services, const TLogSink& log) {
    if (Doorlock && services.Doorlock)
        ShowDoorlockTestDialog(owner, *services.Doorlock, log);
}

void PoliceOption(QWidget*) {
    if (PoliceDevice)
        PoliceDevice->ShowOptionDialog();
}

// The police kind has no test dialog: the current guest is shown instead.
void PoliceTest(QWidget* owner, const THandlerServices& services, const TLogSink&) {
    if (!PoliceDevice || !services.Police)
        return;
    const std::optional<TGuest> guest = services.Police->ReadGuestCopy();
    // The guest text is data and stays as the device gives it.
    const std::string caption = QCoreApplication::translate("TMainForm", "提示").toStdString();
    if (guest)
        platform::ui::MessageBox(owner, GuestToXml(*guest), caption, platform::ui::TMsgIcon::None);
    else
        platform::ui::MessageBox(owner,
                                 QCoreApplication::translate("TMainForm", "当前没有住客信息。").toStdString(),
                                 caption, platform::ui::TMsgIcon::None);
}

void MemberOption(QWidget*) {
    if (MemberDevice)
        MemberDevice->ShowOptionDialog();
}

void MemberTest(QWidget* owner, const THandlerServices& services, const TLogSink&) {
    if (MemberDevice && services.Member)
        ShowMemberTestDialog(owner, *services.Member);
}

void HandOption(QWidget*) {
    if (HandDevice)
        HandDevice->ShowOptionDialog();
}

void HandTest(QWidget* owner, const THandlerServices& services, const TLogSink&) {
    if (HandDevice && services.Hand)
        ShowHandTestDialog(owner, *services.Hand);
}

const TInterfaceKindActions Actions[] = {
    {1, DoorlockOption, DoorlockTest},
    {2, PoliceOption, PoliceTest},
    {3, MemberOption, MemberTest},
    {4, HandOption, HandTest},
};

} // namespace

QString KindText(const char* text) {
    return QCoreApplication::translate("InterfaceKind", text);
}

const TInterfaceKindActions* FindInterfaceKindActions(int kind) {
    for (const TInterfaceKindActions& actions : Actions) {
        if (actions.Kind == kind)
            return &actions;
    }
    return nullptr;
}
