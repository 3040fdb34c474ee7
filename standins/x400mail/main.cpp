// x400mail: a small X.400 mail program. It offers the DDE service "X400MAIL"
// with the topic "MAIL", runs the macro commands it is sent and delivers each
// submitted message to the mail drop (MAIL_DROP).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "macro.h"
#include "maildrop.h"
#include "platform/clipboard.h"
#include "platform/dde.h"
#include "platform/kernel.h"

namespace {

const char kHelp[] =
    "usage: x400mail [--help]\n"
    "\n"
    "Serves the DDE conversation \"X400MAIL\"/\"MAIL\" and runs the macro commands\n"
    "[Create_Message] [Add_Subject(\"s\")] [Attach_Clipboard] [Add_Recipient(\"TO\",\"a\")]\n"
    "[Attach_File(\"path\",\"type\",temp)] [Submit_Message(n,n)], delivering each\n"
    "submitted message to the directory named by MAIL_DROP.\n"
    "\n"
    "Settings (environment):\n"
    "  MAIL_DROP            where messages are delivered\n"
    "  X400MAIL_LOG         file that receives every command text, one per line\n"
    "  X400MAIL_DELAY_MS    wait this long before answering each command text\n"
    "  X400MAIL_START_MS    wait this long before offering the service\n"
    "  X400MAIL_IDLE_MS     end after this long without a conversation (5000)\n"
    "  MAIL_UNKNOWN_RECIPIENTS, MAIL_AMBIGUOUS_RECIPIENTS  addresses to refuse\n"
    "\n"
    "Example:\n"
    "  MAIL_DROP=/tmp/drop X400MAIL_LOG=/tmp/x400.log x400mail &\n";

// The message being built. It takes commands only while open is true, and temporaries lists the
// attached files to delete once the message is delivered.
struct Draft {
    bool open = false;
    maildrop::Message message;
    std::vector<std::string> temporaries;
};

// There is one draft for the whole program, so commands from different conversations work on the
// same message.
Draft g_draft;
DWORD g_inst = 0;
int g_conversations = 0;

// An unset or empty variable gives the default; text that does not start with a number gives 0.
DWORD setting_ms(const char* name, DWORD dflt) {
    const char* v = std::getenv(name);
    return v && *v ? DWORD(std::strtoul(v, nullptr, 10)) : dflt;
}

// Tries for about two seconds (200 times 10 ms) to open the clipboard. Once it is open there is no
// further try: a clipboard without text fails at once.
bool clipboard_text(std::string* out) {
    for (int i = 0; i < 200; ++i) { // the sender may still hold it for a moment
        if (OpenClipboard(nullptr)) {
            HANDLE h = GetClipboardData(CF_TEXT);
            if (h) {
                const char* p = static_cast<const char*>(GlobalLock(h));
                // The text ends at its first zero or at the end of the memory block, whichever
                // comes first, so a block without a zero is not read past its end.
                out->assign(p, strnlen(p, GlobalSize(h)));
                GlobalUnlock(h);
            }
            CloseClipboard();
            return h != nullptr;
        }
        Sleep(10);
    }
    return false;
}

// Carries out one command on the draft. An unknown name, a wrong number of arguments or any
// command before Create_Message gives false.
bool run(const x400::Command& c) {
    auto& m = g_draft.message;
    if (c.name == "Create_Message" && c.args.empty()) {
        // Assigning a new Draft discards an unfinished one. It changes the object in place, so the
        // reference m stays valid and now refers to the empty message.
        g_draft = Draft{};
        g_draft.open = true;
        m.system = "X400MAIL";
        m.sender = maildrop::sender();
        return true;
    }
    if (!g_draft.open) return false;
    if (c.name == "Add_Subject" && c.args.size() == 1) {
        m.subject = c.args[0];
        return true;
    }
    if (c.name == "Attach_Clipboard" && c.args.empty()) return clipboard_text(&m.note);
    if (c.name == "Add_Recipient" && c.args.size() == 2) {
        const std::string& t = c.args[0];
        if (t != "TO" && t != "CC" && t != "BCC" && !t.empty()) return false;
        m.recipients.push_back({t, c.args[1]});
        return true;
    }
    if (c.name == "Attach_File" && c.args.size() == 3) {
        maildrop::Attachment a;
        a.source = platform::host_path(c.args[0].c_str());
        // Keeps the part after the last slash or backslash: "C:\tmp\a.doc" gives "a.doc". With
        // neither present, npos + 1 wraps to 0 and the whole name is kept.
        a.title = c.args[0].substr(c.args[0].find_last_of("\\/") + 1);
        a.type = c.args[1] + (c.args[2] == "1" ? " temporary" : "");
        m.attachments.push_back(a);
        if (c.args[2] == "1") g_draft.temporaries.push_back(a.source);
        return true;
    }
    if (c.name == "Submit_Message" && c.args.size() == 2) {
        std::vector<std::string> addresses;
        for (auto& r : m.recipients)
            addresses.push_back(r.second);
        // A refusal or a failed delivery returns before the draft is reset, so the message stays
        // open and its temporary files stay on disk.
        if (maildrop::check_recipients(addresses) != maildrop::Refusal::None) return false;
        m.mode = "submit=" + c.args[0] + "," + c.args[1];
        if (maildrop::deliver(m) != maildrop::Result::Delivered) return false;
        // Must come after the delivery, which still needs the attached files.
        for (auto& t : g_draft.temporaries)
            DeleteFileA(t.c_str());
        g_draft = Draft{};
        return true;
    }
    return false;
}

HDDEDATA CALLBACK callback(UINT type, UINT, HCONV, HSZ hsz1, HSZ, HDDEDATA data, ULONG_PTR,
                           ULONG_PTR) {
    switch (type) {
    case XTYP_CONNECT: {
        // A topic longer than 15 characters is cut to fit, and the cut text cannot equal "MAIL",
        // so it is refused like any other wrong topic.
        char topic[16] = {};
        DdeQueryStringA(g_inst, hsz1, topic, sizeof topic, CP_WINANSI);
        return strcasecmp(topic, "MAIL") == 0 ? reinterpret_cast<HDDEDATA>(uintptr_t(1)) : nullptr;
    }
    // Conversations are counted from the confirmation, not from the request, and the main loop
    // uses the count to decide whether the program is idle.
    case XTYP_CONNECT_CONFIRM:
        ++g_conversations;
        return nullptr;
    case XTYP_DISCONNECT:
        --g_conversations;
        return nullptr;
    case XTYP_EXECUTE: {
        DWORD size = 0;
        LPBYTE bytes = DdeAccessData(data, &size);
        std::string text(reinterpret_cast<const char*>(bytes), size);
        // The data block may be longer than the command text, so everything from the first zero on
        // is dropped before logging and parsing.
        text.resize(strnlen(text.c_str(), text.size()));
        DdeUnaccessData(data);
        if (const char* log = std::getenv("X400MAIL_LOG"))
            std::ofstream(log, std::ios::app) << text << "\n";
        if (DWORD delay = setting_ms("X400MAIL_DELAY_MS", 0)) Sleep(delay);
        std::vector<x400::Command> commands;
        bool ok = x400::parse_commands(text, &commands);
        // Nothing runs if any part of the text is malformed, even the commands parsed before the
        // fault. Otherwise the first command that fails stops the rest, while the effects of the
        // earlier ones remain.
        for (auto& c : commands)
            if (ok) ok = run(c);
        return reinterpret_cast<HDDEDATA>(uintptr_t(ok ? DDE_FACK : DDE_FNOTPROCESSED));
    }
    default:
        return nullptr;
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "x400mail: unknown argument %s (try --help)\n", argv[i]);
        return 2;
    }
    // Waits before the service name is registered, so clients cannot find the program during this
    // time.
    Sleep(setting_ms("X400MAIL_START_MS", 0));
    if (DdeInitializeA(&g_inst, callback, 0, 0) != DMLERR_NO_ERROR) return 1;
    HSZ service = DdeCreateStringHandleA(g_inst, "X400MAIL", CP_WINANSI);
    if (!DdeNameService(g_inst, service, nullptr, DNS_REGISTER)) {
        std::fprintf(stderr, "x400mail: the service is already offered\n");
        DdeUninitialize(g_inst);
        return 1;
    }
    DWORD idleLimit = setting_ms("X400MAIL_IDLE_MS", 5000);
    DWORD idleSince = GetTickCount();
    for (;;) {
        platform::dde_dispatch(g_inst, 100);
        // The idle time starts anew while a conversation is open, so the limit counts from the end
        // of the last one. The unsigned subtraction also holds when the tick count wraps: from
        // 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
        if (g_conversations > 0)
            idleSince = GetTickCount();
        else if (GetTickCount() - idleSince >= idleLimit)
            break;
    }
    DdeUninitialize(g_inst);
    return 0;
}
