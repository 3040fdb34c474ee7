// The system clipboard, shared by every process of the desktop.
//
// One process at a time holds the clipboard open (OpenClipboard fails while
// another holds it). SetClipboardData takes a global-memory handle whose bytes
// become the format's contents; the clipboard owns the handle from then on.
// GetClipboardData returns a handle the clipboard owns, valid until the
// clipboard is closed. The contents live in files in the desktop's meeting
// directory (see PLATFORM_IPC_DIR), so another process reads what this one set.
#pragma once

#include "platform/kernel.h"

typedef struct HWND__* HWND;

#ifndef CF_TEXT
#define CF_TEXT 1
#endif

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif

extern "C" {
OC_EXPORT BOOL WINAPI OpenClipboard(HWND owner);
OC_EXPORT BOOL WINAPI CloseClipboard(void);
OC_EXPORT BOOL WINAPI EmptyClipboard(void);
OC_EXPORT HANDLE WINAPI SetClipboardData(UINT format, HANDLE data);
OC_EXPORT HANDLE WINAPI GetClipboardData(UINT format);
OC_EXPORT BOOL WINAPI IsClipboardFormatAvailable(UINT format);
}
