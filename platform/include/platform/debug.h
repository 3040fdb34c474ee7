// Debugger and process services: the debugger output, a break into the
// debugger, ending the process.
//
// OutputDebugStringA writes to standard error (prefixed "debug: ") and keeps the
// text for tests; DebugBreak raises SIGTRAP, which ends the process when no
// debugger is attached; ExitProcess runs the usual exit handlers.
#pragma once

#include <string>

#include "platform/types.h"

extern "C" {
OC_EXPORT void WINAPI OutputDebugStringA(LPCSTR text);
OC_EXPORT void WINAPI DebugBreak(void);
[[noreturn]] OC_EXPORT void WINAPI ExitProcess(UINT code);
}

namespace platform {
// Everything written to the debugger output so far in this process.
OC_EXPORT std::string debug_output();
} // namespace platform
