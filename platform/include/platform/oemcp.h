// The OEM code page (437, the one of the console and of the old file calls)
// and conversions between it and the ANSI code page (Windows-1252). A
// character without a form in the target page becomes '?'. Source and target
// may be the same buffer.
#pragma once

#include "platform/types.h"

extern "C" {
OC_EXPORT UINT WINAPI GetOEMCP(void);
OC_EXPORT BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst);
OC_EXPORT BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst);
OC_EXPORT BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length);
OC_EXPORT BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length);
}

namespace platform {
// One code page 437 byte as a Unicode unit, and back (-1 when it has none).
OC_EXPORT char16_t oem_to_unicode(unsigned char c);
OC_EXPORT int unicode_to_oem(char16_t u);
} // namespace platform
