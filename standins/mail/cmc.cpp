// A CMC library that delivers to the mail drop. A build with CMC_WITHOUT_SEND
// lacks cmc_send, for clients that must cope with an incomplete library.
#include <mutex>
#include <set>
#include <string>

#include "maildrop.h"
#include "platform/cmc.h"

namespace {

// Guards g_sessions and g_next, which calls from several threads may share.
std::mutex g_lock;
std::set<CMC_session_id> g_sessions;
// Ids only count up, so the id of a closed session is not handed out to the next logon.
CMC_session_id g_next = 0x200;

// Unused when cmc_send is left out of the build, hence the attribute. A role outside the four is
// recorded as "?" and does not stop the message.
[[maybe_unused]] const char* role_word(CMC_enum role) {
    switch (role) {
    case CMC_ROLE_TO:
        return "TO";
    case CMC_ROLE_CC:
        return "CC";
    case CMC_ROLE_BCC:
        return "BCC";
    case CMC_ROLE_ORIGINATOR:
        return "ORIGINATOR";
    default:
        return "?";
    }
}

} // namespace

extern "C" {

OC_EXPORT CMC_return_code WINAPI cmc_query_configuration(CMC_session_id, CMC_enum item,
                                                         CMC_buffer reference, CMC_extension*) {
    if (!reference) return CMC_E_INVALID_PARAMETER;
    // The user interface question is the one item answered. The session is not looked at, so a
    // client may ask before it logs on.
    if (item != CMC_CONFIG_UI_AVAIL) return CMC_E_NOT_SUPPORTED;
    *static_cast<CMC_boolean*>(reference) = CMC_FALSE; // no screen to show a user interface on
    return CMC_SUCCESS;
}

OC_EXPORT CMC_return_code WINAPI cmc_logon(CMC_string, CMC_string, CMC_string,
                                           CMC_object_identifier, CMC_ui_id, CMC_uint16 version,
                                           CMC_flags, CMC_session_id* session, CMC_extension*) {
    if (!session) return CMC_E_INVALID_PARAMETER;
    // The version must match exactly: a lower one is refused as well as a higher one.
    if (version != CMC_VERSION) return CMC_E_UNSUPPORTED_VERSION;
    if (maildrop::logon_refused()) return CMC_E_LOGON_FAILURE;
    std::lock_guard<std::mutex> g(g_lock);
    *session = g_next++;
    g_sessions.insert(*session);
    return CMC_SUCCESS;
}

OC_EXPORT CMC_return_code WINAPI cmc_logoff(CMC_session_id session, CMC_ui_id, CMC_flags,
                                            CMC_extension*) {
    std::lock_guard<std::mutex> g(g_lock);
    // erase returns how many ids it removed, so an unknown id or a second logoff gives the session
    // error.
    return g_sessions.erase(session) ? CMC_SUCCESS : CMC_E_INVALID_SESSION_ID;
}

#ifndef CMC_WITHOUT_SEND
// Checks the session, then the recipients, then the attachments, and writes nothing before
// maildrop::deliver. Each earlier return therefore leaves the mail drop as it was.
OC_EXPORT CMC_return_code WINAPI cmc_send(CMC_session_id session, CMC_message* message,
                                          CMC_flags flags, CMC_ui_id, CMC_extension*) {
    if (!message) return CMC_E_INVALID_PARAMETER;
    {
        // Held for the lookup alone, so logons in other threads need not wait while files are
        // copied.
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_sessions.count(session)) return CMC_E_INVALID_SESSION_ID;
    }
    maildrop::Message m;
    m.system = "CMC32";
    m.mode = "flags=" + std::to_string(flags);
    m.sender = maildrop::sender();
    m.subject = message->subject ? message->subject : "";
    m.note = message->text_note ? message->text_note : "";
    std::vector<std::string> addresses;
    // There is no count: the array ends at the element flagged CMC_RECIP_LAST_ELEMENT, so the
    // caller must set that flag on the last one. A null pointer means no recipients.
    for (CMC_recipient* r = message->recipients; r; ++r) {
        // A recipient with only a name is recorded and checked under that name.
        std::string addr = r->address ? r->address : (r->name ? r->name : "");
        addresses.push_back(addr);
        m.recipients.push_back({role_word(r->role), addr});
        if (r->recip_flags & CMC_RECIP_LAST_ELEMENT) break;
    }
    switch (maildrop::check_recipients(addresses)) {
    case maildrop::Refusal::Unknown:
        return CMC_E_RECIPIENT_NOT_FOUND;
    case maildrop::Refusal::Ambiguous:
        return CMC_E_AMBIGUOUS_RECIPIENT;
    case maildrop::Refusal::None:
        break;
    }
    // Ends by a flag in the same way as the recipients, here CMC_ATT_LAST_ELEMENT.
    for (CMC_attachment* a = message->attachments; a; ++a) {
        if (!a->attach_filename) return CMC_E_ATTACHMENT_NOT_FOUND;
        maildrop::Attachment x;
        x.source = a->attach_filename;
        x.title = a->attach_title ? a->attach_title : "";
        // Adds who owns the file to the type, so a reader of the drop can check that flag: type
        // "doc" with the flag set gives "doc app-owns".
        x.type = std::string(a->attach_type ? a->attach_type : "") +
                 ((a->attach_flags & CMC_ATT_APP_OWNS_FILE) ? " app-owns" : " service-owns");
        m.attachments.push_back(x);
        if (a->attach_flags & CMC_ATT_LAST_ELEMENT) break;
    }
    switch (maildrop::deliver(m)) {
    case maildrop::Result::Delivered:
        return CMC_SUCCESS;
    case maildrop::Result::AttachmentMissing:
        return CMC_E_ATTACHMENT_NOT_FOUND;
    // A missing drop directory and a failed write both end up here.
    default:
        return CMC_E_FAILURE;
    }
}
#endif

} // extern "C"
