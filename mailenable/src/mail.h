// Inside the mail-enabling library: the process-wide state and the three
// ways of sending. Each sender takes one message and a flag saying whether
// it belongs to the open session.
#pragma once

#include <string>

#include "mailenable/wsmi.h"
#include "platform/cmc.h"
#include "platform/dde.h"
#include "platform/mapi.h"
#include "platform/module.h"

namespace wsmi {

struct Message {
    HWND owner;
    int fileCount;
    const WSMI_FILE* files;
    LPCSTR subject;
    LPCSTR note;
    LPCSTR fileType;
    int recipCount;
    const WSMI_RECIP* recips;
};

struct State {
    bool detected = false;
    int kind = WSMI_KIND_NONE;
    int useCount = 0;
    std::string x400Path;
    std::string cmcName;

    HMODULE mapi = nullptr;
    std::string mapiName;
    int mapiLoads = 0;
    LPMAPILOGON mapiLogon = nullptr;
    LPMAPISENDMAIL mapiSendMail = nullptr;
    LPMAPILOGOFF mapiLogoff = nullptr;

    HMODULE cmc = nullptr;
    int cmcLoads = 0;
    CMC_LOGON cmcLogon = nullptr;
    CMC_LOGOFF cmcLogoff = nullptr;
    CMC_SEND cmcSend = nullptr;
    CMC_QUERY_CONFIGURATION cmcQueryConfiguration = nullptr;

    // The open session.
    bool mapiSessionOpen = false;
    LHANDLE mapiSession = 0;
    bool cmcSessionOpen = false;
    CMC_session_id cmcSession = 0;
    DWORD ddeInstance = 0;
    HCONV conversation = nullptr;
};

State& state();

void detect();

int x400_start(HWND owner);
int x400_send(const Message& m, bool session);
void x400_end();

int cmc_start(HWND owner);
int cmc_send_message(const Message& m, bool session);
void cmc_end(HWND owner);

int mapi_start(HWND owner, int kind);
int mapi_send(const Message& m, int kind, bool session);
void mapi_end(HWND owner);

// Removes the message's temporary attachments.
void delete_temporaries(const Message& m);

// A function of a loaded library, in the type the caller expects.
template <class F> F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

} // namespace wsmi
