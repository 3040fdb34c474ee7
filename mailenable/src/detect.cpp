// Which mail system the machine offers, decided once per process.
#include "mail.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysversion.h"

namespace wsmi {

void detect() {
    State& s = state();
    if (s.detected) return;
    s.detected = true;
    char buf[MAX_PATH];
    GetProfileStringA("X400MAIL", "Executable", "", buf, sizeof buf);
    if (buf[0]) {
        s.kind = WSMI_KIND_X400;
        s.x400Path = buf;
        return;
    }
    // The suite's own mail registers itself on the other Windows family only;
    // on NT its key may linger but its provider does not work there.
    bool nt = !(GetVersion() & 0x80000000u);
    HKEY key = nullptr;
    if (!nt && RegOpenKeyExA(HKEY_CLASSES_ROOT, "REDaruve40", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        s.kind = WSMI_KIND_OFFICE;
        return;
    }
    if (GetProfileIntA("Mail", "CMC", 0) == 1) {
        char name[65];
        GetProfileStringA("Mail", "CMCDLLNAME32", "CMC32.DLL", name, sizeof name);
        s.kind = WSMI_KIND_CMC;
        s.cmcName = name;
        return;
    }
    if (GetProfileIntA("Mail", "MAPI", 0) == 1) {
        s.kind = WSMI_KIND_MAPI;
        return;
    }
    s.kind = WSMI_KIND_NONE;
}

} // namespace wsmi
