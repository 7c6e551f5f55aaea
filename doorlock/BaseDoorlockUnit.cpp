#include "doorlock/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;

std::mutex DoorlockOperationLock;
