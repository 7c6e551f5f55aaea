#include "settings/InterfaceStateUnit.h"

std::atomic<int> InterfaceKind{0};
std::atomic<bool> KeepConnectionOpen{false};
