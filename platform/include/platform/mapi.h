// Simple MAPI as the mail libraries offer it: the message records, flags and
// result codes, and the types of the three entry points a client looks up by
// name ("MAPILogon", "MAPISendMail", "MAPILogoff"). Declarations only: the
// functions live in whichever mail library the client loads.
#pragma once

#include "platform/types.h"

typedef ULONG_PTR LHANDLE;
typedef ULONG FLAGS;

typedef struct MapiRecipDesc {
    ULONG ulReserved;
    ULONG ulRecipClass; // MAPI_ORIG, MAPI_TO, MAPI_CC, MAPI_BCC
    LPSTR lpszName;
    LPSTR lpszAddress;
    ULONG ulEIDSize;
    LPVOID lpEntryID;
} MapiRecipDesc;

typedef struct MapiFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition; // (ULONG)-1: not placed in the text
    LPSTR lpszPathName;
    LPSTR lpszFileName;
    LPVOID lpFileType;
} MapiFileDesc;

typedef struct MapiMessage {
    ULONG ulReserved;
    LPSTR lpszSubject;
    LPSTR lpszNoteText;
    LPSTR lpszMessageType;
    LPSTR lpszDateReceived;
    LPSTR lpszConversationID;
    FLAGS flFlags;
    MapiRecipDesc* lpOriginator;
    ULONG nRecipCount;
    MapiRecipDesc* lpRecips;
    ULONG nFileCount;
    MapiFileDesc* lpFiles;
} MapiMessage;

#define MAPI_ORIG 0
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

#define MAPI_LOGON_UI 0x00000001u
#define MAPI_NEW_SESSION 0x00000002u
#define MAPI_DIALOG 0x00000008u

#define SUCCESS_SUCCESS 0
#define MAPI_E_USER_ABORT 1
#define MAPI_E_FAILURE 2
#define MAPI_E_LOGIN_FAILURE 3
#define MAPI_E_INSUFFICIENT_MEMORY 5
#define MAPI_E_ATTACHMENT_NOT_FOUND 11
#define MAPI_E_UNKNOWN_RECIPIENT 14
#define MAPI_E_INVALID_SESSION 19
#define MAPI_E_AMBIGUOUS_RECIPIENT 21

typedef ULONG(WINAPI* LPMAPILOGON)(ULONG_PTR uiParam, LPSTR profile, LPSTR password, FLAGS flags,
                                   ULONG reserved, LHANDLE* session);
typedef ULONG(WINAPI* LPMAPISENDMAIL)(LHANDLE session, ULONG_PTR uiParam, MapiMessage* message,
                                      FLAGS flags, ULONG reserved);
typedef ULONG(WINAPI* LPMAPILOGOFF)(LHANDLE session, ULONG_PTR uiParam, FLAGS flags,
                                    ULONG reserved);
