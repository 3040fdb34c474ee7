// Resource tables registered by the libraries that hold them.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "platform/codepage.h"
#include "platform/resource.h"

namespace {

// Finds resources in tables that libraries register and hands out pointers into those tables
// without copying. Each table is stored with the load address of the object holding it, and a
// lookup turns its module handle into the same kind of address to pick the right tables. The
// address of the entry found serves as the HRSRC, which the load, size and string calls read from.
// The mutex guards the list but not the entries, so a table must stay loaded while handles or data
// from it are in use.
struct Registered {
    const platform::ResourceTable* table;
    uintptr_t objectBase; // load address of the object holding the table
};
std::mutex g_lock;
std::vector<Registered> g_tables;

// Searches the loaded objects for a PT_LOAD segment that covers the address. Zero can be a real
// load address, hence the separate found flag.
uintptr_t object_base_of(const void* address) {
    struct Search {
        uintptr_t addr;
        uintptr_t base;
        bool found;
    } s{reinterpret_cast<uintptr_t>(address), 0, false};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
                if (s->addr >= lo && s->addr < lo + ph.p_memsz) {
                    s->base = info->dlpi_addr;
                    s->found = true;
                    // A nonzero result ends the walk.
                    return 1;
                }
            }
            return 0;
        },
        &s);
    return s.found ? s.base : ~uintptr_t(0);
}

// A null module means the main program. The failure value differs from that of object_base_of, so
// two failed lookups never match each other.
uintptr_t module_base(HMODULE module) {
    void* h = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_LAZY);
    struct link_map* lm = nullptr;
    if (!h || dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return ~uintptr_t(1);
    return lm->l_addr;
}

std::string upper(const char* s) {
    std::string r = s;
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

// An id (from an integer resource or "#n"), or a name.
struct Key {
    WORD id = 0;
    std::string name;
};
// Id 0 is refused because in Key it marks a lookup by name.
bool make_key(LPCSTR p, Key& k) {
    if (!p) return false;
    if (IS_INTRESOURCE(p)) {
        k.id = WORD(reinterpret_cast<uintptr_t>(p));
        return k.id != 0;
    }
    if (p[0] == '#') {
        unsigned long v = 0;
        for (const char* q = p + 1; *q; ++q) {
            // Testing v before multiplying keeps it from overflowing. "#70000" gets through the
            // loop with v at 70000 and is refused by the range check at the end.
            if (*q < '0' || *q > '9' || v > 0xFFFF) return false;
            v = v * 10 + unsigned(*q - '0');
        }
        k.id = WORD(v);
        return v != 0 && v <= 0xFFFF;
    }
    k.name = upper(p);
    return !k.name.empty();
}
// Only the requested name was folded to upper case, so a name in a table must be upper case to be
// found.
bool matches(WORD id, const char* name, const Key& k) {
    if (k.id) return id == k.id;
    return name && k.name == name;
}

// exactLanguage < 0: the neutral language, then 1033, then any.
HRSRC find(HMODULE module, LPCSTR type, LPCSTR name, int exactLanguage) {
    Key t, n;
    if (!make_key(type, t) || !make_key(name, n)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    uintptr_t base = module_base(module);
    std::lock_guard<std::mutex> g(g_lock);
    const platform::ResourceEntry* best = nullptr;
    int bestRank = 99;
    for (auto& r : g_tables) {
        if (r.objectBase != base) continue;
        for (size_t i = 0; i < r.table->count; ++i) {
            const auto& e = r.table->entries[i];
            if (!matches(e.typeId, e.typeName, t) || !matches(e.nameId, e.name, n)) continue;
            int rank;
            // Rank 99 never beats the starting bestRank, so it means refused. A request for 1031
            // prefers a 1031 entry, falls back to a neutral one and does not take 1033.
            if (exactLanguage >= 0)
                rank = e.language == exactLanguage ? 0 : e.language == 0 ? 1 : 99;
            else
                rank = e.language == 0 ? 0 : e.language == 1033 ? 1 : 2;
            // Strictly lower, so among equal ranks the first entry found stays.
            if (rank < bestRank) {
                best = &e;
                bestRank = rank;
            }
        }
    }
    if (!best) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return reinterpret_cast<HRSRC>(const_cast<platform::ResourceEntry*>(best));
}

} // namespace

namespace platform {

void register_resources(const ResourceTable* table) {
    uintptr_t base = object_base_of(table);
    std::lock_guard<std::mutex> g(g_lock);
    g_tables.push_back({table, base});
}

void unregister_resources(const ResourceTable* table) {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_tables.size(); ++i)
        if (g_tables[i].table == table) {
            g_tables.erase(g_tables.begin() + long(i));
            return;
        }
}

} // namespace platform

extern "C" HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    return find(module, type, name, -1);
}

// Takes type before name, the other way round from FindResourceA.
extern "C" HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    return find(module, type, name, language);
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE, HRSRC res) {
    if (!res) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return const_cast<unsigned char*>(reinterpret_cast<platform::ResourceEntry*>(res)->data);
}

// LoadResource already returns the data pointer, so there is nothing left to do.
extern "C" LPVOID WINAPI LockResource(HGLOBAL res) {
    return res;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE, HRSRC res) {
    return res ? reinterpret_cast<platform::ResourceEntry*>(res)->size : 0;
}

// FALSE is what this Windows call returns on success.
extern "C" BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;
}

// Id 100 lies in block 7 (100 >> 4 is 6, plus 1) at position 4 (100 & 15). An empty string returns
// 0, just like a missing one.
extern "C" int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
    if (!r) return 0;
    auto* e = reinterpret_cast<platform::ResourceEntry*>(r);
    // A block holds 16 counted UTF-16 strings.
    size_t off = 0;
    for (UINT i = 0; i < 16; ++i) {
        // Both the count and the text it announces must lie inside the block; otherwise the lookup
        // ends with an empty buf.
        if (off + 2 > e->size) return 0;
        size_t n = le_get16(e->data + off);
        off += 2;
        if (off + 2 * n > e->size) return 0;
        if (i == (id & 15)) {
            std::u16string s;
            for (size_t k = 0; k < n; ++k)
                s.push_back(char16_t(le_get16(e->data + off + 2 * k)));
            std::string a = platform::utf16_to_ansi(s);
            // Leaves one byte for the terminator: with size 5 at most 4 bytes are copied.
            size_t m = std::min(a.size(), size_t(size - 1));
            std::memcpy(buf, a.data(), m);
            buf[m] = 0;
            return int(m);
        }
        off += 2 * n;
    }
    return 0;
}
