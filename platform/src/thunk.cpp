// Flat-thunk connection and a selector table for 16:16 pointers.
#include "platform/thunk.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

// Selector i (1-based) maps to g_selectors[i - 1]; free slots hold null and
// are reused. Selectors are 16 bits, so at most 0xFFFF mappings are live.
std::mutex g_lock;
std::vector<const void*> g_selectors;

} // namespace

// Attach loads the 16-bit side and looks up its table under the name data->name plus
// "_ThunkData16". The library reference taken here is held in partner until detach releases it.
// Detach clears both fields, after which thunk_call fails.
extern "C" BOOL WINAPI ThunkConnect32(THUNKDATA32* data, LPCSTR dll16, LPCSTR, HINSTANCE,
                                      DWORD reason) {
    if (!data) return FALSE;
    if (reason == DLL_PROCESS_DETACH) {
        if (data->partner) FreeLibrary(data->partner);
        data->partner = nullptr;
        data->data16 = nullptr;
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH || !dll16) return FALSE;
    HMODULE m = LoadLibraryA(dll16);
    if (!m) return FALSE;
    std::string symbol = std::string(data->name) + "_ThunkData16";
    auto* d16 = reinterpret_cast<const THUNKDATA16*>(GetProcAddress(m, symbol.c_str()));
    // The procedure count must match on both sides, since thunk_call checks an index only against
    // the 16-bit table.
    if (!d16 || d16->signature != THUNK_SIGNATURE || d16->count != data->count || !d16->procs) {
        FreeLibrary(m);
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    data->partner = m;
    data->data16 = d16;
    return TRUE;
}

// The lowest free slot is used first and the offset half is zero, so the first mapping gives
// 0x00010000. Zero means a null pointer or a full table.
extern "C" SEGPTR WINAPI MapLS(LPCVOID flat) {
    if (!flat) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_selectors.size(); ++i)
        if (!g_selectors[i]) {
            g_selectors[i] = flat;
            return SEGPTR(i + 1) << 16;
        }
    if (g_selectors.size() >= 0xFFFF) return 0;
    g_selectors.push_back(flat);
    return SEGPTR(g_selectors.size()) << 16;
}

// The low half is added as a byte offset: 0x00010010 yields the first mapping plus 16. No upper
// limit is applied to the offset.
extern "C" LPVOID WINAPI MapSL(SEGPTR segmented) {
    std::lock_guard<std::mutex> g(g_lock);
    size_t sel = segmented >> 16;
    if (sel == 0 || sel > g_selectors.size() || !g_selectors[sel - 1]) return nullptr;
    return const_cast<char*>(static_cast<const char*>(g_selectors[sel - 1])) + (segmented & 0xFFFF);
}

extern "C" void WINAPI UnMapLS(SEGPTR segmented) {
    std::lock_guard<std::mutex> g(g_lock);
    size_t sel = segmented >> 16;
    if (sel == 0 || sel > g_selectors.size()) return;
    g_selectors[sel - 1] = nullptr;
    // Only trailing free slots are dropped; removing one from the middle would renumber the
    // selectors still in use.
    while (!g_selectors.empty() && !g_selectors.back())
        g_selectors.pop_back();
}

namespace platform {

DWORD thunk_call(const THUNKDATA32* data, DWORD index, const DWORD* args) {
    if (!data || !data->data16 || index >= data->data16->count || !data->data16->procs[index]) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0xFFFFFFFFu;
    }
    return data->data16->procs[index](args);
}

} // namespace platform
