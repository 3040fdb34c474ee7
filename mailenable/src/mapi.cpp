// Sending through Simple MAPI: the system's MAPI32 or the suite's TYMAPI32.
#include <cstring>
#include <new>
#include <vector>

#include "mail.h"

namespace wsmi {
namespace {

// Sends through Simple MAPI, with one loaded library at a time chosen by the mail kind. mapi_start
// logs on and keeps the session in the shared state for later sends until mapi_end; a one-shot
// send logs on and off around its message. Each path calls load() before using the function
// pointers, which belong to whichever library was loaded last.
constexpr FLAGS kLogonFlags = MAPI_LOGON_UI | MAPI_DIALOG;

const char* library_of(int kind) {
    return kind == WSMI_KIND_OFFICE ? "TYMAPI32.DLL" : "MAPI32.DLL";
}

bool load(int kind) {
    State& s = state();
    const char* name = library_of(kind);
    // The name is compared as well as the handle, since both kinds share the same pointers and a
    // handle alone could belong to the other library.
    if (s.mapi && s.mapiName == name) return true;
    if (s.mapi) { // the caller switched kinds: let the other library go
        FreeLibrary(s.mapi);
        s.mapi = nullptr;
        s.mapiLoads = 0;
    }
    HMODULE m = LoadLibraryA(name);
    if (!m) return false;
    s.mapiLogon = proc<LPMAPILOGON>(m, "MAPILogon");
    s.mapiSendMail = proc<LPMAPISENDMAIL>(m, "MAPISendMail");
    s.mapiLogoff = proc<LPMAPILOGOFF>(m, "MAPILogoff");
    if (!s.mapiLogon || !s.mapiSendMail || !s.mapiLogoff) {
        FreeLibrary(m);
        return false;
    }
    // Nothing is recorded until all three functions are found, so after a failure the next call
    // tries to load again.
    s.mapi = m;
    s.mapiName = name;
    s.mapiLoads = 1;
    return true;
}

ULONG_PTR ui_of(HWND owner) {
    return reinterpret_cast<ULONG_PTR>(owner);
}

} // namespace

int mapi_start(HWND owner, int kind) {
    State& s = state();
    // This must come before load(), which may free the library the old session belongs to when the
    // kind changes.
    if (s.mapiSessionOpen) mapi_end(owner); // a session left open is closed, not leaked
    if (!load(kind)) return WSMI_FAILURE;
    if (s.mapiLogon(ui_of(owner), nullptr, nullptr, kLogonFlags, 0, &s.mapiSession) !=
        SUCCESS_SUCCESS)
        return WSMI_FAILURE;
    s.mapiSessionOpen = true;
    return WSMI_OK;
}

void mapi_end(HWND owner) {
    State& s = state();
    if (s.mapi && s.mapiSessionOpen) s.mapiLogoff(s.mapiSession, ui_of(owner), 0, 0);
    s.mapiSessionOpen = false;
}

int mapi_send(const Message& m, int kind, bool session) {
    State& s = state();
    // A note of 32764 characters passes and one of 32765 is refused. The check precedes the send,
    // so temporary files are kept.
    if (m.note && std::strlen(m.note) > WSMI_MAX_NOTE) return WSMI_NOTE_TOO_LONG;
    if (!load(kind)) return WSMI_FAILURE;
    if (session && !s.mapiSessionOpen) return WSMI_FAILURE;
    int result = WSMI_OK;
    bool sent = false;
    try {
        std::vector<MapiRecipDesc> recips(size_t(m.recipCount > 0 ? m.recipCount : 0));
        for (size_t i = 0; i < recips.size(); ++i) {
            recips[i] = MapiRecipDesc{};
            // The classes 0 to 3 have the same values as MAPI_ORIG, MAPI_TO, MAPI_CC and MAPI_BCC,
            // so no mapping is needed.
            recips[i].ulRecipClass = m.recips[i].ulClass;
            recips[i].lpszAddress = m.recips[i].lpszAddress;
        }
        bool typed = m.fileType && *m.fileType;
        std::vector<MapiFileDesc> files(size_t(m.fileCount > 0 ? m.fileCount : 0));
        for (size_t i = 0; i < files.size(); ++i) {
            files[i] = MapiFileDesc{};
            // The value -1 tells MAPI that the attachment has no set position in the note text.
            files[i].nPosition = ULONG(-1);
            files[i].lpszPathName = m.files[i].lpszPath;
            files[i].lpszFileName = m.files[i].lpszName;
            files[i].lpFileType = typed ? const_cast<char*>(m.fileType) : nullptr;
        }
        MapiMessage msg{};
        msg.lpszSubject = const_cast<char*>(m.subject);
        msg.lpszNoteText = const_cast<char*>(m.note);
        msg.nRecipCount = ULONG(recips.size());
        msg.lpRecips = recips.empty() ? nullptr : recips.data();
        msg.nFileCount = ULONG(files.size());
        msg.lpFiles = files.empty() ? nullptr : files.data();

        if (session) {
            // MAPI_DIALOG is left out here, unlike in the one-shot send, so a session does not ask
            // for a message dialog each time.
            ULONG rc = s.mapiSendMail(s.mapiSession, ui_of(m.owner), &msg, MAPI_LOGON_UI, 0);
            sent = true;
            if (rc == MAPI_E_UNKNOWN_RECIPIENT || rc == MAPI_E_AMBIGUOUS_RECIPIENT)
                result = WSMI_UNKNOWN_RECIPIENT;
            else if (rc != SUCCESS_SUCCESS)
                result = WSMI_FAILURE;
        } else {
            // This local handle hides the bool parameter of the same name; the state's session is
            // not touched.
            LHANDLE session = 0;
            if (s.mapiLogon(ui_of(m.owner), nullptr, nullptr, kLogonFlags, 0, &session) !=
                SUCCESS_SUCCESS) {
                result = WSMI_FAILURE;
            } else {
                s.mapiSendMail(session, ui_of(m.owner), &msg, kLogonFlags, 0);
                sent = true;
                s.mapiLogoff(session, ui_of(m.owner), 0, 0);
            }
        }
    } catch (const std::bad_alloc&) {
        result = WSMI_NO_MEMORY;
    }
    if (sent) delete_temporaries(m);
    return result;
}

} // namespace wsmi
