#include "request/InterfaceStateUnit.h"

std::atomic<int> InterfaceKind{0};
