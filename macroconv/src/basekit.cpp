// Loading the base library by name and taking its item-store functions.
#include "basekit.h"

#include "macroconv/macroconv.h"
#include "platform/module.h"

namespace mc {
namespace {

HMODULE g_module = nullptr;
BaseKit g_kit;
bool g_ready = false;

template <class Fn> bool take(Fn& slot, const char* name) {
    // Through the generic function type, as any loader of named exports does.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(g_module, name)));
    return slot != nullptr;
}

bool attach() {
    if (g_ready) return true;
    g_module = LoadLibraryA("basekit70.dll");
    if (!g_module) return false;
    bool ok = take(g_kit.Open, "BIFOpen") && take(g_kit.Close, "BIFClose") &&
              take(g_kit.CloseNoSave, "BIFCloseNoSave") &&
              take(g_kit.LocateGroup, "BIFExpLocateGroup") &&
              take(g_kit.LocateSection, "BIFExpLocateSection") &&
              take(g_kit.LocateItem, "BIFExpLocateItem") &&
              take(g_kit.CreateGroup, "BIFExpCreateGroup") &&
              take(g_kit.CreateSection, "BIFExpCreateSection") &&
              take(g_kit.CreateItem, "BIFExpCreateItem") &&
              take(g_kit.DeleteGroup, "BIFExpDeleteGroup") &&
              take(g_kit.DeleteSection, "BIFExpDeleteSection") &&
              take(g_kit.DeleteItem, "BIFExpDeleteItem") &&
              take(g_kit.QueryItems, "BIFExpQueryItems") &&
              take(g_kit.QueryItemName, "BIFExpQueryItemName") &&
              take(g_kit.Read, "BIFExpRead") && take(g_kit.Write, "BIFExpWrite");
    if (!ok) {
        FreeLibrary(g_module);
        g_module = nullptr;
        return false;
    }
    g_ready = true;
    return true;
}

void detach() {
    g_ready = false;
    if (g_module) FreeLibrary(g_module);
    g_module = nullptr;
}

// The platform loader does not call module entry points, so the library
// attaches itself when it is mapped; DllMain answers from the same state.
__attribute__((constructor)) void on_load() { attach(); }
__attribute__((destructor)) void on_unload() { detach(); }

} // namespace

const BaseKit* basekit() { return g_ready ? &g_kit : nullptr; }

} // namespace mc

extern "C" BOOL WINAPI DllMain(void*, DWORD reason, LPVOID) {
    const DWORD kProcessAttach = 1, kProcessDetach = 0;
    if (reason == kProcessAttach) return mc::attach() ? TRUE : FALSE;
    if (reason == kProcessDetach) mc::detach();
    return TRUE;
}
