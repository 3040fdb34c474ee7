// Dynamic data exchange between processes: the DDE management calls for
// clients (connect, execute transactions, disconnect) and servers (register a
// service name, answer connections and executes).
//
// Transport: a server's registered service listens on a Unix-domain socket
// <ipc>/dde/<SERVICE> in the desktop's meeting directory (PLATFORM_IPC_DIR);
// a conversation is one connection on it. String handles belong to their
// instance and compare without regard to case (the same text gives the same
// handle). Only execute transactions are carried; they wait at most the given
// time-out for the server's acknowledgement, and a late answer is discarded.
// A server has no window procedure here: it calls dde_dispatch, which stands
// for the message loop, to take connections and transactions to its callback.
#pragma once

#include "platform/types.h"

typedef BYTE* LPBYTE;
typedef struct HCONV__* HCONV;
typedef struct HSZ__* HSZ;
typedef struct HDDEDATA__* HDDEDATA;

typedef HDDEDATA(CALLBACK* PFNCALLBACK)(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2,
                                        HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

typedef struct tagCONVCONTEXT {
    UINT cb;
    UINT wFlags;
    INT wCountryID;
    INT iCodePage;
    DWORD dwLangID;
    DWORD dwSecurity;
} CONVCONTEXT, *PCONVCONTEXT;

#define CP_WINANSI 1004

#define APPCMD_CLIENTONLY 0x00000010u
#define CBF_FAIL_CONNECTIONS 0x00002000u
#define CBF_FAIL_EXECUTES 0x00008000u
#define CBF_SKIP_CONNECT_CONFIRMS 0x00040000u
#define CBF_SKIP_DISCONNECTS 0x00200000u

#define XTYP_EXECUTE 0x4050u
#define XTYP_CONNECT 0x1062u
#define XTYP_CONNECT_CONFIRM 0x8072u
#define XTYP_DISCONNECT 0x80C2u

#define DDE_FACK 0x8000u
#define DDE_FBUSY 0x4000u
#define DDE_FNOTPROCESSED 0x0000u

#define DNS_REGISTER 0x0001u
#define DNS_UNREGISTER 0x0002u

#define DMLERR_NO_ERROR 0u
#define DMLERR_BUSY 0x4001u
#define DMLERR_DLL_NOT_INITIALIZED 0x4003u
#define DMLERR_DLL_USAGE 0x4004u
#define DMLERR_EXECACKTIMEOUT 0x4005u
#define DMLERR_INVALIDPARAMETER 0x4006u
#define DMLERR_NOTPROCESSED 0x4009u
#define DMLERR_NO_CONV_ESTABLISHED 0x400Au
#define DMLERR_SYS_ERROR 0x400Fu

extern "C" {
OC_EXPORT UINT WINAPI DdeInitializeA(LPDWORD instance, PFNCALLBACK callback, DWORD commands,
                                     DWORD reserved);
OC_EXPORT BOOL WINAPI DdeUninitialize(DWORD instance);
OC_EXPORT UINT WINAPI DdeGetLastError(DWORD instance);

OC_EXPORT HSZ WINAPI DdeCreateStringHandleA(DWORD instance, LPCSTR text, int codePage);
OC_EXPORT BOOL WINAPI DdeFreeStringHandle(DWORD instance, HSZ hsz);
OC_EXPORT DWORD WINAPI DdeQueryStringA(DWORD instance, HSZ hsz, LPSTR buf, DWORD size,
                                       int codePage);
// 0 when equal (case ignored), -1 or 1 otherwise.
OC_EXPORT int WINAPI DdeCmpStringHandles(HSZ a, HSZ b);

OC_EXPORT HCONV WINAPI DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context);
OC_EXPORT BOOL WINAPI DdeDisconnect(HCONV conv);
// Only XTYP_EXECUTE: returns a nonzero handle when the server acknowledged
// with DDE_FACK; *result receives the acknowledgement flags.
OC_EXPORT HDDEDATA WINAPI DdeClientTransaction(LPBYTE data, DWORD size, HCONV conv, HSZ item,
                                               UINT format, UINT type, DWORD timeoutMs,
                                               LPDWORD result);

OC_EXPORT HDDEDATA WINAPI DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command);
OC_EXPORT DWORD WINAPI DdeGetData(HDDEDATA data, LPBYTE buf, DWORD size, DWORD offset);
OC_EXPORT LPBYTE WINAPI DdeAccessData(HDDEDATA data, LPDWORD size);
OC_EXPORT BOOL WINAPI DdeUnaccessData(HDDEDATA data);
}

namespace platform {
// Waits up to timeoutMs for connections, transactions or hang-ups on the
// instance's service and conversations and hands them to its callback.
// Returns the number of events handled (0 after a quiet wait), -1 for an
// unknown instance.
OC_EXPORT int dde_dispatch(DWORD instance, DWORD timeoutMs);
} // namespace platform
