#include "kinds/BaseMemberUnit.h"

TBaseMember* MemberDevice = nullptr;
std::mutex MemberDeviceLock;
