#include "doorlock/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;
