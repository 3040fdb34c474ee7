// WIN.INI profile strings.
//
// The profile is the ini file named by the environment variable PLATFORM_WIN_INI
// (read afresh on every call, so a test may rewrite it); with the variable unset
// or the file missing every key is absent. Sections and keys match without
// regard to case; values are trimmed of surrounding blanks; lines starting with
// ';' are comments. Results follow the Windows calls: a string is cut to fit
// the buffer (size - 1 characters and a zero), a null section or key lists the
// section or key names, each zero-terminated, with a second zero at the end.
#pragma once

#include "platform/types.h"

extern "C" {
OC_EXPORT DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buf,
                                         DWORD size);
// The value's leading decimal digits (an optional sign first); a value without
// digits gives 0, a missing key the default.
OC_EXPORT UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue);
}
