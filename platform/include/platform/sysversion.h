// The Windows version the components see.
//
// The machine counts as Windows NT unless the environment variable
// PLATFORM_WINDOWS_NT is "0"; NT reports version 4.0 build 1381, the other
// family version 4.0 build 950 with the top bit set, as GetVersion does.
#pragma once

#include "platform/types.h"

extern "C" {
OC_EXPORT DWORD WINAPI GetVersion(void);
}
