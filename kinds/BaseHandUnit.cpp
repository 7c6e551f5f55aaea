#include "kinds/BaseHandUnit.h"

TBaseHand* HandDevice = nullptr;
std::mutex HandDeviceLock;
