// The exports: detection, use counting, and the choice of sender by kind.
#include "mail.h"
#include "platform/kernel.h"

namespace wsmi {

// Holds the one process-wide state, built on the first call, and routes the exported calls to the
// sender for the given kind. WsmiInit raises a use count and runs detection; WsmiTerminate lowers
// it and frees the libraries at zero. One-shot and session sends share one internal function and
// differ only in its last argument.
State& state() {
    static State s;
    return s;
}

// Called by the CMC and Simple MAPI senders after a send was attempted. The X.400 sender does not
// use it: it passes the temporary flag on in its attach command.
void delete_temporaries(const Message& m) {
    for (int i = 0; i < m.fileCount; ++i)
        if (m.files[i].fTemporary && m.files[i].lpszPath) DeleteFileA(m.files[i].lpszPath);
}

namespace {

int send(HWND owner, int kind, int fileCount, const WSMI_FILE* files, LPCSTR subject, LPCSTR note,
         LPCSTR fileType, int recipCount, const WSMI_RECIP* recips, bool session) {
    // A positive count needs an array. Negative counts become 0 below, so the senders see no
    // negative length.
    if ((fileCount > 0 && !files) || (recipCount > 0 && !recips)) return WSMI_FAILURE;
    Message m{owner,    fileCount > 0 ? fileCount : 0,   files, subject, note,
              fileType, recipCount > 0 ? recipCount : 0, recips};
    switch (kind) {
    case WSMI_KIND_X400:
        return x400_send(m, session);
    case WSMI_KIND_CMC:
        return cmc_send_message(m, session);
    case WSMI_KIND_MAPI:
    case WSMI_KIND_OFFICE:
        // Both kinds share a sender, which still needs the kind to choose its library.
        return mapi_send(m, kind, session);
    default:
        return WSMI_FAILURE;
    }
}

} // namespace
} // namespace wsmi

using namespace wsmi;

extern "C" int WINAPI WsmiInit(int* kind, DWORD, DWORD) {
    ++state().useCount;
    detect();
    if (kind) *kind = state().kind;
    return 1;
}

extern "C" int WINAPI WsmiTerminate(DWORD, DWORD) {
    State& s = state();
    // After two inits the first terminate only lowers the count from 2 to 1, and the second frees
    // the libraries. Further calls do nothing, as the count never goes below zero.
    if (s.useCount > 0 && --s.useCount == 0) {
        if (s.mapi && --s.mapiLoads <= 0) {
            FreeLibrary(s.mapi);
            // Clearing the handle makes a later send load the library again.
            s.mapi = nullptr;
            s.mapiLoads = 0;
        }
        if (s.cmc && --s.cmcLoads <= 0) {
            FreeLibrary(s.cmc);
            s.cmc = nullptr;
            s.cmcLoads = 0;
        }
    }
    return 1;
}

extern "C" int WINAPI WsmiSendMail(HWND owner, int kind, int fileCount, const WSMI_FILE* files,
                                   LPVOID, LPCSTR subject, LPCSTR note, LPCSTR fileType,
                                   int recipCount, const WSMI_RECIP* recips) {
    return send(owner, kind, fileCount, files, subject, note, fileType, recipCount, recips, false);
}

extern "C" int WINAPI WsmiStartSendMessage(HWND owner, int kind) {
    switch (kind) {
    case WSMI_KIND_X400:
        return x400_start(owner);
    case WSMI_KIND_CMC:
        return cmc_start(owner);
    case WSMI_KIND_MAPI:
    case WSMI_KIND_OFFICE:
        return mapi_start(owner, kind);
    default:
        return WSMI_FAILURE;
    }
}

extern "C" int WINAPI WsmiSendMessage(HWND owner, int kind, int fileCount, const WSMI_FILE* files,
                                      LPVOID, LPCSTR subject, LPCSTR note, LPCSTR fileType,
                                      int recipCount, const WSMI_RECIP* recips) {
    return send(owner, kind, fileCount, files, subject, note, fileType, recipCount, recips, true);
}

// Reports success even if no session was open; only an unknown kind fails.
extern "C" int WINAPI WsmiEndSendMessage(HWND owner, int kind) {
    switch (kind) {
    case WSMI_KIND_X400:
        x400_end();
        break;
    case WSMI_KIND_CMC:
        cmc_end(owner);
        break;
    case WSMI_KIND_MAPI:
    case WSMI_KIND_OFFICE:
        mapi_end(owner);
        break;
    default:
        return WSMI_FAILURE;
    }
    return WSMI_OK;
}

extern "C" int WINAPI WEP(void) {
    return 1;
}
