#include "settings/InterfaceStateUnit.h"

std::atomic<int> InterfaceKind{0};
