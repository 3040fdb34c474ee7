// The global atom table.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atom.h"
#include "platform/kernel.h"

namespace {

// Keeps a process-wide table of reference-counted names and hands out 16-bit atoms for them.
// Adding a name reuses its slot or takes a free one, finding only looks it up, and deleting drops
// one reference. Texts such as "#12" bypass the table, since the number itself is the atom. Slots
// are not erased or moved, because an atom is 0xC000 plus its slot index. The table is read and
// changed only under g_lock, which the exported functions take before calling find_slot.
struct Entry {
    std::string name;
    unsigned refs = 0; // 0: free slot
};
std::mutex g_lock;
std::vector<Entry> g_atoms; // slot i is atom 0xC000 + i
constexpr unsigned kFirst = 0xC000;

// Compares without regard to case for ASCII letters only; other bytes must match exactly.
bool same(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "#n": the integer atom n, 0 when the text is not one (or out of range).
int integer_atom(const char* name) {
    // Returns -1 for text that is not "#" plus digits, so callers go on to the table, and 0 for a
    // number that is zero or too large.
    if (name[0] != '#' || !name[1]) return -1;
    unsigned long v = 0;
    for (const char* p = name + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + unsigned(*p - '0');
        // Stopping here also keeps v from overflowing on long input: "#70000" gives 7000, then
        // 70000, which is past 0xBFFF.
        if (v >= kFirst) return 0;
    }
    return int(v);
}

int find_slot(const char* name) {
    for (size_t i = 0; i < g_atoms.size(); ++i)
        if (g_atoms[i].refs && same(g_atoms[i].name, name)) return int(i);
    return -1;
}

} // namespace

extern "C" ATOM WINAPI GlobalAddAtomA(LPCSTR name) {
    if (!name || !*name || std::strlen(name) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int n = integer_atom(name);
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (n > 0) return ATOM(n);
    std::lock_guard<std::mutex> g(g_lock);
    int slot = find_slot(name);
    if (slot >= 0) {
        ++g_atoms[size_t(slot)].refs;
        return ATOM(kFirst + unsigned(slot));
    }
    for (size_t i = 0; i < g_atoms.size(); ++i)
        if (!g_atoms[i].refs) {
            g_atoms[i] = {name, 1};
            return ATOM(kFirst + i);
        }
    // 0x4000 slots use up the atoms 0xC000 to 0xFFFF; one more would not fit in 16 bits.
    if (g_atoms.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    g_atoms.push_back({name, 1});
    return ATOM(kFirst + g_atoms.size() - 1);
}

extern "C" ATOM WINAPI GlobalFindAtomA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int n = integer_atom(name);
    if (n >= 0) return ATOM(n);
    std::lock_guard<std::mutex> g(g_lock);
    int slot = find_slot(name);
    if (slot < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return ATOM(kFirst + unsigned(slot));
}

// Returns 0 on success and the atom itself on failure. Integer atoms hold no slot, so deleting one
// does nothing.
extern "C" ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
    if (atom < kFirst) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    size_t i = atom - kFirst;
    if (i >= g_atoms.size() || !g_atoms[i].refs) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    if (--g_atoms[i].refs == 0) g_atoms[i].name.clear();
    return 0;
}

extern "C" UINT WINAPI GlobalGetAtomNameA(ATOM atom, LPSTR buf, int size) {
    if (!buf || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    if (atom != 0 && atom < kFirst) {
        name = "#" + std::to_string(atom);
    } else {
        std::lock_guard<std::mutex> g(g_lock);
        size_t i = size_t(atom) - kFirst;
        if (atom == 0 || i >= g_atoms.size() || !g_atoms[i].refs) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        name = g_atoms[i].name;
    }
    // One byte is kept for the terminator; a longer name is cut and the shortened length returned.
    size_t n = std::min(name.size(), size_t(size - 1));
    std::memcpy(buf, name.data(), n);
    buf[n] = 0;
    return UINT(n);
}
