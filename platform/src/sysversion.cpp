// GetVersion from PLATFORM_WINDOWS_NT.
#include "platform/sysversion.h"

#include <cstdlib>
#include <cstring>

// Reports 4.0 build 1381 (0x05650004) unless the variable is exactly "0", which gives 0x83B60004.
extern "C" DWORD WINAPI GetVersion(void) {
    const char* nt = std::getenv("PLATFORM_WINDOWS_NT");
    if (nt && std::strcmp(nt, "0") == 0) return 0x80000000u | (950u << 16) | 4u;
    return (1381u << 16) | 4u;
}
