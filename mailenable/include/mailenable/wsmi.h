// Mail enabling: send a message with a subject, a note, recipients and file
// attachments through the mail system the machine offers.
//
// WsmiInit detects the mail kind once per process (X.400 program, the suite's
// office mail, CMC, Simple MAPI, or none) and hands it back; the caller passes
// it to every send. WsmiSendMail sends one message on its own; the session
// form is WsmiStartSendMessage, any number of WsmiSendMessage, then
// WsmiEndSendMessage. Libraries stay loaded from first use until the last
// WsmiTerminate. One session at a time per process; calls come from one thread.
#pragma once

#include "platform/types.h"

typedef struct HWND__* HWND;

// Mail kinds.
#define WSMI_KIND_NONE 0
#define WSMI_KIND_OFFICE 2 // Simple MAPI through the suite's provider TYMAPI32
#define WSMI_KIND_X400 8   // an X.400 mail program driven by DDE
#define WSMI_KIND_MAPI 32  // Simple MAPI through MAPI32
#define WSMI_KIND_CMC 64   // Common Messaging Calls

// Results of the send functions.
#define WSMI_OK 0
#define WSMI_FAILURE 1
#define WSMI_NO_MEMORY 6
#define WSMI_CMC_LOGON 7
#define WSMI_DDE_INIT 8
#define WSMI_NOTE_TOO_LONG 11
#define WSMI_UNKNOWN_RECIPIENT 13 // session form only

#define WSMI_MAX_NOTE 32764 // longest note the Simple MAPI kinds send

// A file to attach. A temporary file is the caller's copy made for sending:
// it is removed after sending.
typedef struct WSMI_FILE {
    LPSTR lpszPath;
    LPSTR lpszName; // shown to the recipient
    DWORD dwUnused;
    DWORD fTemporary;
} WSMI_FILE;

// A recipient: class 0 originator, 1 to, 2 cc, 3 blind cc.
typedef struct WSMI_RECIP {
    DWORD ulClass;
    LPSTR lpszAddress;
} WSMI_RECIP;

extern "C" {
OC_EXPORT int WINAPI WsmiInit(int* kind, DWORD unused1, DWORD unused2);
OC_EXPORT int WINAPI WsmiTerminate(DWORD unused1, DWORD unused2);
OC_EXPORT int WINAPI WsmiSendMail(HWND owner, int kind, int fileCount, const WSMI_FILE* files,
                                  LPVOID unused, LPCSTR subject, LPCSTR note, LPCSTR fileType,
                                  int recipCount, const WSMI_RECIP* recips);
OC_EXPORT int WINAPI WsmiStartSendMessage(HWND owner, int kind);
OC_EXPORT int WINAPI WsmiSendMessage(HWND owner, int kind, int fileCount, const WSMI_FILE* files,
                                     LPVOID unused, LPCSTR subject, LPCSTR note, LPCSTR fileType,
                                     int recipCount, const WSMI_RECIP* recips);
OC_EXPORT int WINAPI WsmiEndSendMessage(HWND owner, int kind);
OC_EXPORT int WINAPI WEP(void);
}
