// Sending through Common Messaging Calls.
#include <new>
#include <vector>

#include "mail.h"
#include "platform/user.h"

namespace wsmi {
namespace {

// Loads a CMC library on demand and sends messages through it, either within a session held in the
// shared state or with a logon and logoff around one message. Both sending and starting go through
// load() first, because the function pointers in the state are usable only while its library
// handle is set. A session send needs an earlier successful cmc_start; a one-shot send keeps its
// session id in a local and leaves the open session alone.
constexpr CMC_flags kLogonFlags = CMC_LOGON_UI_ALLOWED | CMC_ERROR_UI_ALLOWED;

// Loads the library and its four functions on first use: 1 loaded, 0 a
// function is missing (the library is let go again), -1 no library.
int load() {
    State& s = state();
    if (s.cmc) return 1;
    // The name is filled in only when detection settles on CMC; a caller passing this kind after
    // another result gets the default library.
    HMODULE m = LoadLibraryA(s.cmcName.empty() ? "CMC32.DLL" : s.cmcName.c_str());
    if (!m) return -1;
    s.cmcLogon = proc<CMC_LOGON>(m, "cmc_logon");
    s.cmcLogoff = proc<CMC_LOGOFF>(m, "cmc_logoff");
    s.cmcSend = proc<CMC_SEND>(m, "cmc_send");
    s.cmcQueryConfiguration = proc<CMC_QUERY_CONFIGURATION>(m, "cmc_query_configuration");
    if (!s.cmcLogon || !s.cmcLogoff || !s.cmcSend || !s.cmcQueryConfiguration) {
        FreeLibrary(m);
        s.cmcLoads = 0;
        return 0;
    }
    // Stored only after all four functions were found, so a non-null handle means every pointer
    // can be called.
    s.cmc = m;
    s.cmcLoads = 1;
    return 1;
}

CMC_ui_id ui_of(HWND owner) {
    return CMC_ui_id(reinterpret_cast<uintptr_t>(owner));
}

// 0 logged on, else the result for the caller.
int logon(HWND owner, CMC_session_id* session) {
    State& s = state();
    CMC_boolean uiAvailable = CMC_FALSE;
    s.cmcQueryConfiguration(0, CMC_CONFIG_UI_AVAIL, &uiAvailable, nullptr);
    if (s.cmcLogon(nullptr, nullptr, nullptr, nullptr, ui_of(owner), CMC_VERSION, kLogonFlags,
                   session, nullptr) != CMC_SUCCESS)
        return WSMI_CMC_LOGON;
    return WSMI_OK;
}

CMC_enum role_of(DWORD recipClass) {
    switch (recipClass) {
    case 1:
        return CMC_ROLE_TO;
    case 2:
        return CMC_ROLE_CC;
    case 3:
        return CMC_ROLE_BCC;
    default:
        return CMC_ROLE_ORIGINATOR;
    }
}

} // namespace

int cmc_start(HWND owner) {
    State& s = state();
    int loaded = load();
    // A library lacking a function counts as success with nothing done; only a library that cannot
    // be loaded is a failure.
    if (loaded <= 0) return loaded == 0 ? WSMI_OK : WSMI_FAILURE;
    cmc_end(owner); // a session left open is closed, not leaked
    if (int r = logon(owner, &s.cmcSession)) return r;
    s.cmcSessionOpen = true;
    return WSMI_OK;
}

void cmc_end(HWND owner) {
    State& s = state();
    // The flag guards the logoff, so ending twice or without a start makes no call.
    if (s.cmc && s.cmcSessionOpen) s.cmcLogoff(s.cmcSession, ui_of(owner), 0, nullptr);
    s.cmcSessionOpen = false;
}

int cmc_send_message(const Message& m, bool session) {
    State& s = state();
    int loaded = load();
    if (loaded <= 0) return loaded == 0 ? WSMI_OK : WSMI_FAILURE;
    if (session && !s.cmcSessionOpen) return WSMI_FAILURE;
    int result = WSMI_OK;
    bool sent = false;
    try {
        std::vector<CMC_recipient> recips(size_t(m.recipCount > 0 ? m.recipCount : 0));
        for (size_t i = 0; i < recips.size(); ++i) {
            recips[i].name = m.recips[i].lpszAddress;
            recips[i].name_type = CMC_TYPE_INDIVIDUAL;
            recips[i].address = m.recips[i].lpszAddress;
            recips[i].role = role_of(m.recips[i].ulClass);
            // The array carries no count, so its end is marked by a flag: with three recipients
            // the flags are 0, 0 and CMC_RECIP_LAST_ELEMENT. An empty list is therefore passed as
            // null further down.
            recips[i].recip_flags = i + 1 == recips.size() ? CMC_RECIP_LAST_ELEMENT : 0;
        }
        static char binaryType[] = CMC_ATT_OID_BINARY;
        std::vector<CMC_attachment> files(size_t(m.fileCount > 0 ? m.fileCount : 0));
        for (size_t i = 0; i < files.size(); ++i) {
            files[i].attach_title = m.files[i].lpszName;
            files[i].attach_type = binaryType;
            files[i].attach_filename = m.files[i].lpszPath;
            files[i].attach_flags = (m.files[i].fTemporary ? 0 : CMC_ATT_APP_OWNS_FILE) |
                                    (i + 1 == files.size() ? CMC_ATT_LAST_ELEMENT : 0);
        }
        CMC_message msg{};
        msg.subject = const_cast<char*>(m.subject);
        msg.text_note = const_cast<char*>(m.note);
        msg.recipients = recips.empty() ? nullptr : recips.data();
        msg.attachments = files.empty() ? nullptr : files.data();

        CMC_session_id id = s.cmcSession;
        if (!session) {
            // Returning here skips the cleanup below, so the temporary files survive a refused
            // logon.
            if (int r = logon(m.owner, &id)) return r; // nothing was sent
        }
        // Set before the call, so the temporary files are removed even when cmc_send reports an
        // error.
        sent = true;
        CMC_return_code rc =
            s.cmcSend(id, &msg, session ? kLogonFlags : kLogonFlags | CMC_SEND_UI_REQUESTED,
                      ui_of(m.owner), nullptr);
        if (!session) {
            s.cmcLogoff(id, ui_of(m.owner), 0, nullptr);
        } else if (rc == CMC_E_AMBIGUOUS_RECIPIENT || rc == CMC_E_RECIPIENT_NOT_FOUND) {
            result = WSMI_UNKNOWN_RECIPIENT;
        } else if (rc != CMC_SUCCESS) {
            result = WSMI_FAILURE;
        }
    } catch (const std::bad_alloc&) {
        result = WSMI_NO_MEMORY;
    }
    if (sent) delete_temporaries(m);
    return result;
}

} // namespace wsmi
