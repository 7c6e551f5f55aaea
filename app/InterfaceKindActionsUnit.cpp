#include "app/InterfaceKindActionsUnit.h"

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

// Each action does nothing while the kind's device is empty.

void DoorlockOption(QWidget*) {
    if (Doorlock)
        Doorlock->ShowOptionDialog();
}

void DoorlockTest(QWidget* owner) {
    if (Doorlock)
        ShowDoorlockTestDialog(owner);
}

void PoliceOption(QWidget*) {
    if (PoliceDevice)
        PoliceDevice->ShowOptionDialog();
}

// The police kind has no test dialog: the current guest is shown instead.
void PoliceTest(QWidget* owner) {
    if (!PoliceDevice)
        return;
    const std::optional<TGuest> guest = GuardedPoliceDevice.ReadGuestCopy();
    if (guest)
        platform::ui::MessageBox(owner, GuestToXml(*guest), "提示", platform::ui::TMsgIcon::None);
    else
        platform::ui::MessageBox(owner, "当前没有住客信息。", "提示", platform::ui::TMsgIcon::None);
}

void MemberOption(QWidget*) {
    if (MemberDevice)
        MemberDevice->ShowOptionDialog();
}

void MemberTest(QWidget* owner) {
    if (MemberDevice)
        ShowMemberTestDialog(owner);
}

void HandOption(QWidget*) {
    if (HandDevice)
        HandDevice->ShowOptionDialog();
}

void HandTest(QWidget* owner) {
    if (HandDevice)
        ShowHandTestDialog(owner);
}

const TInterfaceKindActions Actions[] = {
    {1, DoorlockOption, DoorlockTest},
    {2, PoliceOption, PoliceTest},
    {3, MemberOption, MemberTest},
    {4, HandOption, HandTest},
};

} // namespace

const TInterfaceKindActions* FindInterfaceKindActions(int kind) {
    for (const TInterfaceKindActions& actions : Actions) {
        if (actions.Kind == kind)
            return &actions;
    }
    return nullptr;
}
