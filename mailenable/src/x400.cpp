// Sending through the X.400 mail program: a DDE conversation with service
// "X400MAIL", topic "MAIL", one execute transaction per macro command.
#include <cstring>
#include <new>
#include <string>

#include "mail.h"
#include "platform/clipboard.h"
#include "platform/user.h"
#include "platform/winexec.h"

namespace wsmi {
namespace {

constexpr DWORD kClientFlags = 0x3BF010; // client only, no server transactions or notices
constexpr DWORD kExecuteTimeoutMs = 2000;
// The program may still be starting: connections are retried quietly this
// long before the user is asked whether to keep waiting.
constexpr DWORD kPatienceMs = 2000;
constexpr DWORD kRetryPauseMs = 50;

HDDEDATA CALLBACK no_callback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    return nullptr;
}

// Text placed between double quotes in a command: a backslash goes before every
// double quote, so no outside text can close the string and start a command.
std::string quoted(LPCSTR text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '"') out.push_back('\\');
        out.push_back(*p);
    }
    out.push_back('"');
    return out;
}

void close_dde() {
    State& s = state();
    if (s.conversation) DdeDisconnect(s.conversation);
    s.conversation = nullptr;
    if (s.ddeInstance) DdeUninitialize(s.ddeInstance);
    s.ddeInstance = 0;
}

// Repeats DdeConnect until the program answers or the user gives up.
HCONV connect_loop(HWND owner, DWORD inst, HSZ service, HSZ topic) {
    DWORD since = GetTickCount();
    for (;;) {
        if (HCONV c = DdeConnect(inst, service, topic, nullptr)) return c;
        if (GetTickCount() - since < kPatienceMs) {
            Sleep(kRetryPauseMs);
            continue;
        }
        int answer = MessageBoxA(owner,
                                 "The X.400 mail program does not answer yet.\n"
                                 "Retry to keep waiting, Cancel to give up sending.",
                                 "Tessary Mail Enabling",
                                 MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        if (answer == IDCANCEL) return nullptr;
        since = GetTickCount();
    }
}

bool execute(const std::string& command) {
    State& s = state();
    DWORD result = 0;
    return DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char*>(command.c_str())),
                                DWORD(command.size() + 1), s.conversation, nullptr, CF_TEXT,
                                XTYP_EXECUTE, kExecuteTimeoutMs, &result) != nullptr;
}

// Puts the note on the clipboard for [Attach_Clipboard].
int note_to_clipboard(HWND owner, LPCSTR note) {
    size_t n = std::strlen(note);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n + 1);
    if (!h) return WSMI_NO_MEMORY;
    std::memcpy(GlobalLock(h), note, n + 1);
    GlobalUnlock(h);
    if (!OpenClipboard(owner)) {
        GlobalFree(h);
        return WSMI_FAILURE;
    }
    EmptyClipboard();
    bool ok = SetClipboardData(CF_TEXT, h) != nullptr;
    if (!ok) GlobalFree(h);
    CloseClipboard();
    return ok ? WSMI_OK : WSMI_FAILURE;
}

} // namespace

int x400_start(HWND owner) {
    State& s = state();
    close_dde();
    if (!GetModuleHandleA("X400MAIL")) {
        UINT r = WinExec(s.x400Path.c_str(), SW_SHOWMINNOACTIVE);
        if (r <= 32 && r != 16) return WSMI_FAILURE;
    }
    if (DdeInitializeA(&s.ddeInstance, no_callback, kClientFlags, 0) != DMLERR_NO_ERROR) {
        s.ddeInstance = 0;
        return WSMI_DDE_INIT;
    }
    HSZ service = DdeCreateStringHandleA(s.ddeInstance, "X400MAIL", CP_WINANSI);
    HSZ topic = DdeCreateStringHandleA(s.ddeInstance, "MAIL", CP_WINANSI);
    s.conversation =
        service && topic ? connect_loop(owner, s.ddeInstance, service, topic) : nullptr;
    if (service) DdeFreeStringHandle(s.ddeInstance, service);
    if (topic) DdeFreeStringHandle(s.ddeInstance, topic);
    if (!s.conversation) {
        close_dde();
        return WSMI_FAILURE;
    }
    return WSMI_OK;
}

void x400_end() {
    close_dde();
}

int x400_send(const Message& m, bool session) {
    State& s = state();
    if (!session) {
        if (int r = x400_start(m.owner)) return r;
    } else if (!s.conversation) {
        return WSMI_FAILURE;
    }
    int result = WSMI_OK;
    try {
        bool ok = execute("[Create_Message]");
        if (ok && m.subject && *m.subject) ok = execute("[Add_Subject(" + quoted(m.subject) + ")]");
        if (ok && m.note && *m.note) {
            result = note_to_clipboard(m.owner, m.note);
            ok = result == WSMI_OK && execute("[Attach_Clipboard]");
        }
        for (int i = 0; ok && i < m.recipCount; ++i) {
            static const char* const kTypes[] = {"", "TO", "CC", "BCC"};
            DWORD c = m.recips[i].ulClass;
            ok = execute("[Add_Recipient(" + quoted(c < 4 ? kTypes[c] : "") + "," +
                         quoted(m.recips[i].lpszAddress) + ")]");
        }
        for (int i = 0; ok && i < m.fileCount; ++i)
            ok = execute("[Attach_File(" + quoted(m.files[i].lpszPath) + ",\"QL6\"," +
                         (m.files[i].fTemporary ? "1)]" : "0)]"));
        if (ok) ok = execute(session ? "[Submit_Message(0,2)]" : "[Submit_Message(1,2)]");
        if (!ok && result == WSMI_OK) result = WSMI_FAILURE;
    } catch (const std::bad_alloc&) {
        result = WSMI_NO_MEMORY;
    }
    if (!session) close_dde();
    return result;
}

} // namespace wsmi
