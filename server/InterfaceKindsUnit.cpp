#include "server/InterfaceKindsUnit.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"

namespace {

template <class THandler> std::unique_ptr<TMessageHandler> Create(const THandlerServices& services) {
    return std::make_unique<THandler>(services.Memo);
}

std::unique_ptr<TMessageHandler> CreateDoorlock(const THandlerServices& services) {
    return std::make_unique<TDoorlockMessageHandler>(services.Memo, services.Doorlock);
}

const TInterfaceKindInfo Kinds[] = {
    {1, &TSysOption::DoorlockPortNo, "TavrinQelos门锁接口", "关于 TavrinQelos门锁接口",
     "门锁接口监听服务器已经启动...", true, CreateDoorlock},
    {2, &TSysOption::PolicePortNo, "TavrinQelos公安接口", "关于 TavrinQelos公安接口",
     "公安接口监听服务器已经启动...", false, Create<TPoliceMessageHandler>},
    {3, &TSysOption::MemberPortNo, "TavrinQelos会员卡接口", "关于 TavrinQelos会员卡接口",
     "会员卡接口监听服务器已经启动...", false, Create<TMemberMessageHandler>},
    {4, &TSysOption::HandPortNo, "TavrinQelos手牌接口", "关于 TavrinQelos手牌接口",
     "手牌接口监听服务器已经启动...", false, Create<THandMessageHandler>},
};

} // namespace

const TInterfaceKindInfo* FindInterfaceKind(int kind) {
    for (const TInterfaceKindInfo& info : Kinds) {
        if (info.Kind == kind) {
            return &info;
        }
    }
    return nullptr;
}

const TInterfaceKindInfo* CurrentInterfaceKind() {
    return FindInterfaceKind(InterfaceKind.load());
}
