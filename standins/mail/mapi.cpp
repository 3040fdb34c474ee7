// A Simple MAPI library that delivers to the mail drop. Built as MAPI32 (the
// system's MAPI) and TYMAPI32 (the suite's own provider); MAIL_SYSTEM names it
// in the messages it delivers. A build with MAPI_WITHOUT_SEND lacks
// MAPISendMail, for clients that must cope with an incomplete library.
#include <mutex>
#include <set>
#include <string>

#include "maildrop.h"
#include "platform/mapi.h"

namespace {

// Guards g_sessions and g_next, since a client may call from several threads.
std::mutex g_lock;
std::set<LHANDLE> g_sessions;
// Starts above 0 because MAPISendMail takes session 0 to mean that the caller has not logged on.
LHANDLE g_next = 0x100;

// Its one caller is MAPISendMail, so a build without that function leaves it unused. Classes
// outside the four are recorded as "?".
[[maybe_unused]] const char* class_word(ULONG c) {
    switch (c) {
    case MAPI_ORIG:
        return "ORIG";
    case MAPI_TO:
        return "TO";
    case MAPI_CC:
        return "CC";
    case MAPI_BCC:
        return "BCC";
    default:
        return "?";
    }
}

} // namespace

extern "C" {

OC_EXPORT ULONG WINAPI MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LHANDLE* session) {
    if (!session) return MAPI_E_FAILURE;
    // Refusal is asked for at each logon, before a handle is made, so *session is not written on
    // failure.
    if (maildrop::logon_refused()) return MAPI_E_LOGIN_FAILURE;
    std::lock_guard<std::mutex> g(g_lock);
    *session = g_next++;
    g_sessions.insert(*session);
    return SUCCESS_SUCCESS;
}

OC_EXPORT ULONG WINAPI MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS, ULONG) {
    std::lock_guard<std::mutex> g(g_lock);
    // A handle is good for one logoff: erase finds nothing the second time, and the session error
    // is returned.
    return g_sessions.erase(session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

#ifndef MAPI_WITHOUT_SEND
// Collects the whole message in memory and hands it to maildrop::deliver at the end. A bad
// session, a refused recipient or an attachment without a path returns earlier, with nothing
// written.
OC_EXPORT ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR, MapiMessage* message, FLAGS flags,
                                    ULONG) {
    if (!message) return MAPI_E_FAILURE;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Session 0 sends without a logon and so meets the same refusal as MAPILogon. Any other
        // value must be a handle that is still logged on.
        if (session == 0 ? maildrop::logon_refused() : !g_sessions.count(session))
            return session == 0 ? MAPI_E_LOGIN_FAILURE : MAPI_E_INVALID_SESSION;
    }
    maildrop::Message m;
    m.system = MAIL_SYSTEM;
    // Records which way the client came in: flags 9 gives "flags=9 session" with a handle and
    // "flags=9 implicit" with session 0.
    m.mode = "flags=" + std::to_string(flags) + (session ? " session" : " implicit");
    m.sender = maildrop::sender();
    m.subject = message->lpszSubject ? message->lpszSubject : "";
    m.note = message->lpszNoteText ? message->lpszNoteText : "";
    std::vector<std::string> addresses;
    // A null array counts as empty even when nRecipCount is not 0.
    for (ULONG i = 0; i < message->nRecipCount && message->lpRecips; ++i) {
        const MapiRecipDesc& r = message->lpRecips[i];
        // The address is preferred and the name stands in for it. With neither, the recipient is
        // recorded with an empty address, which the refusal lists do not match.
        std::string addr = r.lpszAddress ? r.lpszAddress : (r.lpszName ? r.lpszName : "");
        addresses.push_back(addr);
        m.recipients.push_back({class_word(r.ulRecipClass), addr});
    }
    switch (maildrop::check_recipients(addresses)) {
    case maildrop::Refusal::Unknown:
        return MAPI_E_UNKNOWN_RECIPIENT;
    case maildrop::Refusal::Ambiguous:
        return MAPI_E_AMBIGUOUS_RECIPIENT;
    case maildrop::Refusal::None:
        break;
    }
    for (ULONG i = 0; i < message->nFileCount && message->lpFiles; ++i) {
        const MapiFileDesc& f = message->lpFiles[i];
        // A path is required, since the file is copied from there. A missing title or type just
        // becomes empty text.
        if (!f.lpszPathName) return MAPI_E_ATTACHMENT_NOT_FOUND;
        maildrop::Attachment a;
        a.source = f.lpszPathName;
        a.title = f.lpszFileName ? f.lpszFileName : "";
        a.type = f.lpFileType ? static_cast<const char*>(f.lpFileType) : "";
        m.attachments.push_back(a);
    }
    switch (maildrop::deliver(m)) {
    case maildrop::Result::Delivered:
        return SUCCESS_SUCCESS;
    case maildrop::Result::AttachmentMissing:
        return MAPI_E_ATTACHMENT_NOT_FOUND;
    // NoDrop and WriteFailed have no closer code here, so both become the general failure.
    default:
        return MAPI_E_FAILURE;
    }
}
#endif

} // extern "C"
