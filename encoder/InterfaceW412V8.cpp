// Placeholder until the serial implementation lands: every call fails.
#include "InterfaceW412V8.h"

#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT TDriverHandle DriverCreate(const char*, int32_t) { return 0; }
EXPORT void DriverRefDeallocate(TDriverHandle) {}
EXPORT int32_t CreateGuestCard(TDriverHandle, const TCardInfo*) { return -1; }
EXPORT int32_t ReadCardInfo(TDriverHandle, TCardInfo*) { return -1; }
EXPORT int32_t DestroyGuestCard(TDriverHandle) { return -1; }
EXPORT int32_t GetLastErrno(void) { return -1; }
EXPORT void StrErrno(int32_t, char* buffer, int32_t capacity) {
    if (buffer && capacity >= 0)
        buffer[0] = '\0';
}
