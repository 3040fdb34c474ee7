// Flat thunks: calls from a 32-bit library into its 16-bit partner library.
//
// Both sides share one thunk script: an ordered table of entry points. The
// 16-bit library exports "<name>_ThunkData16", a THUNKDATA16 holding the table;
// the 32-bit library keeps a THUNKDATA32 with the same name and entry count and
// connects it with ThunkConnect32 when it is loaded, which loads the 16-bit
// library by name and checks that both sides agree. Each call passes its
// arguments as 32-bit stack words: 16-bit values widened, pointers in 16:16
// segmented form. MapLS gives a flat pointer a segmented address (selector in
// the high word, offset 0 in the low word), MapSL turns it back, UnMapLS frees
// the selector. A null pointer maps to 0 and back.
#pragma once

#include "platform/module.h"

typedef DWORD SEGPTR;
// A 16-bit entry point: the call's stack words in argument order.
typedef DWORD(WINAPI* THUNK16PROC)(const DWORD* args);

#define THUNK_SIGNATURE 0x4B4E4854u // "THNK"

typedef struct THUNKDATA16 {
    DWORD signature;
    DWORD count;
    const THUNK16PROC* procs;
} THUNKDATA16;

typedef struct THUNKDATA32 {
    char name[32]; // the script's name: the partner exports <name>_ThunkData16
    DWORD count;
    HMODULE partner;           // set by ThunkConnect32
    const THUNKDATA16* data16; // set by ThunkConnect32
} THUNKDATA32;

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

extern "C" {
// DLL_PROCESS_ATTACH connects (FALSE when the partner is missing or the tables
// disagree); DLL_PROCESS_DETACH lets the partner go.
OC_EXPORT BOOL WINAPI ThunkConnect32(THUNKDATA32* data, LPCSTR dll16, LPCSTR dll32,
                                     HINSTANCE instance, DWORD reason);
OC_EXPORT SEGPTR WINAPI MapLS(LPCVOID flat);
OC_EXPORT LPVOID WINAPI MapSL(SEGPTR segmented);
OC_EXPORT void WINAPI UnMapLS(SEGPTR segmented);
}

namespace platform {
// Calls entry `index` of a connected thunk; the entry's result, or 0xFFFFFFFF
// with ERROR_INVALID_FUNCTION when the thunk is not connected or the index is
// outside the table.
OC_EXPORT DWORD thunk_call(const THUNKDATA32* data, DWORD index, const DWORD* args);
} // namespace platform
