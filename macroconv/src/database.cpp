// The editing exports: naming, opening and closing the database, and reading,
// writing, listing and deleting its entries by name.
#include <algorithm>

#include "macroconv/macroconv.h"
#include "store.h"

using namespace mc;

namespace {

const WORD kFail = kNone;
const int kNameNotFound = 3;

// Writes "name;" for each name that fits whole into buffer; returns the length.
int write_list(const std::vector<std::string>& names, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    FixedBuf out(buffer, size_t(size));
    for (const auto& n : names) {
        if (n.size() + 1 > out.cap - 1 - out.len) break;
        out.append(n.c_str(), n.size());
        out.append(';');
    }
    return int(out.len);
}

} // namespace

extern "C" INT WINAPI SetDBName(LPCSTR fileName) {
    State& st = state();
    st.dbName[0] = 0;
    if (!fileName || std::strlen(fileName) > kDbNameSize - 1) return 0;
    std::memcpy(st.dbName, fileName, std::strlen(fileName) + 1);
    return 1;
}

extern "C" DWORD WINAPI OpenDB(void) {
    State& st = state();
    const BaseKit* bk = basekit();
    if (!bk) return 0;
    // An open session is kept (and returned) rather than replaced and lost.
    if (st.handle == 0 && st.dbName[0]) st.handle = bk->Open(st.dbName);
    return st.handle;
}

extern "C" INT WINAPI CloseDB(void) {
    State& st = state();
    const BaseKit* bk = basekit();
    if (!bk) return -1;
    WORD r = bk->Close(st.handle);
    if (r == 0) st.handle = 0; // a failed save keeps the session open
    return r;
}

extern "C" INT WINAPI CloseNoSaveDB(void) {
    State& st = state();
    const BaseKit* bk = basekit();
    if (!bk) return -1;
    WORD r = bk->CloseNoSave(st.handle);
    st.handle = 0;
    return r;
}

extern "C" INT WINAPI IsGroup(LPSTR name) {
    const BaseKit* bk = basekit();
    if (!bk || !name) return 0;
    upper_in_place(name);
    return bk->LocateGroup(state().handle, name) != kNone ? 1 : 0;
}

extern "C" INT WINAPI GetDBInfo(LPSTR group, LPSTR section, LPSTR item, LPSTR buffer, INT size) {
    const BaseKit* bk = basekit();
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    if (!bk) return 0;
    StoreHandle h = state().handle;
    std::vector<std::string> names;
    if (!group) return list_names(*bk, h, 1, kSelectAll, names) ? write_list(names, buffer, size) : 0;
    upper_in_place(group);
    WORD g = bk->LocateGroup(h, group);
    if (g == kNone) return 0;
    if (!section) return list_names(*bk, h, kSelectAll, g, names) ? write_list(names, buffer, size) : 0;
    WORD s = bk->LocateSection(h, g, section);
    if (s == kNone) return 0;
    if (!item) return list_names(*bk, h, g, s, names) ? write_list(names, buffer, size) : 0;
    // An item's text is cut at the buffer's size.
    read_item(*bk, h, g, section, item, buffer, size_t(size));
    return int(std::strlen(buffer));
}

extern "C" INT WINAPI SetDBInfo(LPCSTR group, LPCSTR section, LPCSTR item, LPCSTR value) {
    const BaseKit* bk = basekit();
    if (!bk || !group) return kFail;
    StoreHandle h = state().handle;
    // Each form makes (or finds) the entries down to its level; the first step
    // that fails ends the call.
    WORD g = bk->CreateGroup(h, group);
    if (g == kNone || !section) return g;
    WORD s = bk->CreateSection(h, g, section);
    if (s == kNone || !item) return s;
    WORD i = bk->CreateItem(h, g, s, item);
    if (i == kNone || !value) return i;
    return bk->Write(h, g, s, i, kTypeText, DWORD(std::strlen(value) + 1), 0, value);
}

extern "C" INT WINAPI DelDBInfo(LPCSTR group, LPCSTR section, LPCSTR item) {
    const BaseKit* bk = basekit();
    if (!bk || !group) return kNameNotFound;
    StoreHandle h = state().handle;
    WORD g = bk->LocateGroup(h, group);
    if (g == kNone) return kNameNotFound;
    if (!section) return bk->DeleteGroup(h, g);
    WORD s = bk->LocateSection(h, g, section);
    if (s == kNone) return kNameNotFound;
    if (!item) return bk->DeleteSection(h, g, s);
    WORD i = bk->LocateItem(h, g, s, item);
    if (i == kNone) return kNameNotFound;
    return bk->DeleteItem(h, g, s, i);
}

extern "C" INT WINAPI GetDBListItem(LPSTR out, LPCSTR list, WORD* length) {
    if (out) out[0] = 0;
    if (!list) return -1;
    const char* semi = std::strchr(list, ';');
    if (!semi) return -1;
    size_t n = size_t(semi - list);
    if (out) {
        size_t copy = std::min<size_t>(n, MC_LIST_NAME_SIZE - 1);
        std::memcpy(out, list, copy);
        out[copy] = 0;
    }
    // The full length, so the caller can step over a name that was cut.
    if (length) *length = WORD(std::min<size_t>(n, 0xFFFF));
    return 0;
}

extern "C" INT WINAPI CheckConversion(LPSTR commandName) {
    State& st = state();
    const BaseKit* bk = basekit();
    if (!bk || !st.dbName[0]) return -1;
    StoreHandle h = bk->Open(st.dbName);
    if (!h) return -1;
    int found = 0;
    if (commandName) {
        upper_in_place(commandName);
        found = bk->LocateGroup(h, commandName) != kNone ? 1 : 0;
    }
    bk->CloseNoSave(h);
    return found;
}
