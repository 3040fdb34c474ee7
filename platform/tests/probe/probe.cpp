// A module for the loader tests: counts the attach calls of its entry point,
// marks its detach in the environment (it is unmapped right after), and refuses
// the attach while PROBE_REFUSE is set.
#include <cstdlib>

#include "platform/module.h"

extern "C" {
OC_EXPORT int probe_attached = 0;

OC_EXPORT BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
    if (reason == 1) {
        if (std::getenv("PROBE_REFUSE")) return FALSE;
        ++probe_attached;
    } else if (reason == 0) {
        setenv("PROBE_DETACHED", "1", 1);
    }
    return TRUE;
}
}
