// Starting a program by command line, as WinExec does.
//
// The first word of the command line (or a double-quoted first piece) names the
// program; a Windows path is mapped to the host path, and a name without a
// directory is looked for beside the running program, then in the current
// directory, then along PATH. A trailing ".exe" may be omitted on disk. The
// remaining words become the arguments. The program runs on its own; the result
// is above 31 when it started, else ERROR_FILE_NOT_FOUND (2), ERROR_PATH_NOT_FOUND
// (3), ERROR_BAD_FORMAT (11) or 0 (out of resources). The show command is
// accepted and ignored: there is no desktop here.
#pragma once

#include "platform/types.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINNOACTIVE 7
#endif

extern "C" {
OC_EXPORT UINT WINAPI WinExec(LPCSTR cmdLine, UINT show);
}
