// Code pages: the ANSI code page is Windows-1252 here, as on the systems the
// components were written for; UTF-16 is the wide form. Conversions follow the
// Windows calls: a length of -1 means "up to and including the terminating
// zero", a zero output size asks for the size needed.
#pragma once

#include "platform/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_1252 1252
#define CP_UTF8 65001

extern "C" {
OC_EXPORT int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen,
                                         LPWSTR dst, int dstLen);
OC_EXPORT int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen,
                                         LPSTR dst, int dstLen, LPCSTR defaultChar,
                                         BOOL* usedDefault);
OC_EXPORT UINT WINAPI GetACP(void);
}

#include <string>
namespace platform {
// One Windows-1252 byte as a Unicode unit (unassigned bytes map to themselves).
OC_EXPORT char16_t cp1252_to_unicode(unsigned char c);
// The Windows-1252 byte for a Unicode unit, or -1 when it has none.
OC_EXPORT int unicode_to_cp1252(char16_t u);
OC_EXPORT std::u16string ansi_to_utf16(const std::string& s);
// Units without an ANSI form become '?'.
OC_EXPORT std::string utf16_to_ansi(const std::u16string& s);
} // namespace platform
