#include "server/InterfaceKindsUnit.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"

namespace {

std::unique_ptr<TMessageHandler> CreateDoorlock(const THandlerServices& services, const std::string& peer) {
    return std::make_unique<TDoorlockMessageHandler>(services.Memo, services.Doorlock, peer);
}

std::unique_ptr<TMessageHandler> CreatePolice(const THandlerServices& services, const std::string&) {
    return std::make_unique<TPoliceMessageHandler>(services.Memo, services.Police);
}

std::unique_ptr<TMessageHandler> CreateMember(const THandlerServices& services, const std::string&) {
    return std::make_unique<TMemberMessageHandler>(services.Memo, services.Member);
}

std::unique_ptr<TMessageHandler> CreateHand(const THandlerServices& services, const std::string&) {
    return std::make_unique<THandMessageHandler>(services.Memo, services.Hand);
}

const TInterfaceKindInfo Kinds[] = {
    {1, &TSysOption::DoorlockPortNo, "TavrinQelos门锁接口", "关于 TavrinQelos门锁接口",
     "门锁接口监听服务器已经启动...", true, CreateDoorlock},
    {2, &TSysOption::PolicePortNo, "TavrinQelos公安接口", "关于 TavrinQelos公安接口",
     "公安接口监听服务器已经启动...", false, CreatePolice},
    {3, &TSysOption::MemberPortNo, "TavrinQelos会员卡接口", "关于 TavrinQelos会员卡接口",
     "会员卡接口监听服务器已经启动...", false, CreateMember},
    {4, &TSysOption::HandPortNo, "TavrinQelos手牌接口", "关于 TavrinQelos手牌接口",
     "手牌接口监听服务器已经启动...", false, CreateHand},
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
