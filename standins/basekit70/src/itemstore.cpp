// The item store's functions: a table of open handles, each with its own tree
// in memory, saved whole and atomically on close (see itemstore.h).
#include "basekit70/itemstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "storefile.h"

using namespace basekit;

namespace {

// Files larger than this are not item stores of ours; refuse rather than load.
const DWORD kMaxFileSize = 256u * 1024u * 1024u;
// Also sets how often the save hook runs: an image of 150000 bytes goes out as 65536, 65536 and
// 18928 bytes, with one call after each.
const size_t kWriteChunk = 64 * 1024;

// Everything behind one open handle. load_file fills the tree, the exported functions edit it in
// memory, and save_file writes it back when BIFClose finds a reason to.
struct Store {
    std::string path; // host path of the file
    // False until the file has been found or saved. BIFClose saves in that case even without
    // changes, which is how an empty store gets its file.
    bool existed = false;
    // Set by a real create, a delete or a write, and cleared only by a successful save.
    bool dirty = false;
    StoreTree tree;
};

// Guards all the globals below and the trees of the open stores. The exported functions take it
// and the helpers rely on it being held; it is not recursive, so a helper must not lock it again.
std::mutex g_lock;
// Owns the stores. A pointer from store_of may be used only while g_lock is held, since another
// thread could close the handle afterwards.
std::map<BIFHANDLE, std::unique_ptr<Store>> g_open;
BIFHANDLE g_nextHandle = 1;
BIFSaveHook g_saveHook = nullptr;
unsigned g_tempCounter = 0;

Store* store_of(BIFHANDLE h) {
    auto it = g_open.find(h);
    return it == g_open.end() ? nullptr : it->second.get();
}

// The result points into the vector, so adding or erasing an entry can leave it dangling.
template <class Entry> Entry* by_id(std::vector<Entry>& v, WORD id) {
    for (auto& e : v)
        if (e.id == id) return &e;
    return nullptr;
}

template <class Entry> Entry* by_name(std::vector<Entry>& v, const char* name) {
    if (!name) return nullptr;
    for (auto& e : v)
        if (store_name_equal(e.name, name)) return &e;
    return nullptr;
}

// The next free id: one above the highest, else the lowest unused; BIF_NONE
// when every id of the level is taken.
template <class Entry> WORD free_id(const std::vector<Entry>& v) {
    WORD top = 0;
    for (const auto& e : v) top = std::max<WORD>(top, e.id);
    // Holes are left alone while there is room above: ids 1, 2 and 5 give 6. Deleting the highest
    // entry does make its id available again.
    if (top < BIF_MAX_ID) return WORD(top + 1);
    // Reached once the top id is in use. The table has one slot per id including 0, so an index up
    // to BIF_MAX_ID is valid.
    std::vector<bool> used(BIF_MAX_ID + 1, false);
    for (const auto& e : v) used[e.id] = true;
    for (WORD id = 1; id <= BIF_MAX_ID; ++id)
        if (!used[id]) return id;
    return BIF_NONE;
}

// An existing name returns its id without marking the store dirty, so repeating a create causes no
// save. New entries go to the end, which keeps the list in creation order. BIF_NONE means a
// refused name or a full level.
template <class Entry> WORD create_in(Store* s, std::vector<Entry>& v, const char* name) {
    if (!store_name_ok(name)) return BIF_NONE;
    if (Entry* e = by_name(v, name)) return e->id;
    WORD id = free_id(v);
    if (id == BIF_NONE) return BIF_NONE;
    Entry e;
    e.id = id;
    e.name = name;
    v.push_back(std::move(e));
    s->dirty = true;
    return id;
}

// Erasing a group or section drops everything stored under it as well, and the remaining entries
// keep their order and ids.
template <class Entry> WORD delete_in(Store* s, std::vector<Entry>& v, WORD id) {
    auto it = std::find_if(v.begin(), v.end(), [&](const Entry& e) { return e.id == id; });
    if (it == v.end()) return BIF_ERR_NOT_FOUND;
    v.erase(it);
    s->dirty = true;
    return BIF_OK;
}

StoreSection* section_of(Store* s, WORD group, WORD section) {
    StoreGroup* g = by_id(s->tree.groups, group);
    return g ? by_id(g->sections, section) : nullptr;
}

StoreItem* item_of(Store* s, WORD group, WORD section, WORD item) {
    StoreSection* sec = section_of(s, group, section);
    return sec ? by_id(sec->items, item) : nullptr;
}

// The ids and names of the level a selector pair names.
struct Level {
    // The names are pointers into the tree, not copies, so a Level must not outlive the lock or a
    // change to the tree.
    std::vector<std::pair<WORD, const std::string*>> entries;
    // Tells an existing level without entries from a selector that matches nothing.
    bool found = false;
};

template <class Entry> void fill_level(Level& l, const std::vector<Entry>& v) {
    l.found = true;
    for (const auto& e : v) l.entries.push_back({e.id, &e.name});
}

// The group list has to be tested first: otherwise the pair (1, BIF_SEL_ALL) would fall through to
// the last branch and be looked up as a section of group 1.
Level select_level(Store* s, WORD a, WORD b) {
    Level l;
    if (a == 1 && b == BIF_SEL_ALL) {
        fill_level(l, s->tree.groups);
    } else if (a == BIF_SEL_ALL) {
        if (StoreGroup* g = by_id(s->tree.groups, b)) fill_level(l, g->sections);
    } else if (StoreSection* sec = section_of(s, a, b)) {
        fill_level(l, sec->items);
    }
    return l;
}

// Returns true with an empty tree when only the file is missing. Any other failure to open, a
// failed read or content that store_parse rejects returns false, and BIFOpen then gives no handle.
bool load_file(Store& s) {
    HANDLE f = CreateFileA(s.path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        // A store that does not exist yet is empty; its folder must exist so that
        // the first save can create it.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        // Keeps the slash, so "a/b" gives "a/". Without a slash, npos + 1 wraps to 0 and the
        // result is empty, which stands for the current folder.
        std::string dir = s.path.substr(0, s.path.find_last_of('/') + 1);
        if (dir.empty()) dir = ".";
        DWORD attr = GetFileAttributesA(dir.c_str());
        return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    }
    s.existed = true;
    DWORD high = 0;
    DWORD size = GetFileSize(f, &high);
    // GetFileSize returns just the low 32 bits, so without the test on high a file of 4 GiB plus
    // 10 bytes would pass as one of 10 bytes.
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= kMaxFileSize;
    std::string data;
    if (ok) {
        data.resize(size);
        DWORD got = 0;
        ok = ReadFile(f, data.data(), size, &got, nullptr) && got == size;
    }
    CloseHandle(f);
    return ok &&
           store_parse(reinterpret_cast<const unsigned char*>(data.data()), data.size(), s.tree);
}

// On POSIX systems a rename is a change to the folder, so the folder needs its own fsync before
// the new name can be relied on to survive a power loss.
bool sync_directory(const std::string& path) {
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the tree beside the target under a name of its own, flushes it and
// renames it over the target; the target is untouched until the rename.
WORD save_file(Store& s) {
    std::string image = store_serialize(s.tree);
    // The process id keeps two processes apart and the counter two saves of one process. Staying
    // in the target's folder keeps the rename within one file system, which it needs.
    std::string temp = s.path + ".~" + std::to_string(::getpid()) + "-" +
                       std::to_string(++g_tempCounter) + ".tmp";
    // CREATE_NEW fails on a name that is already there instead of overwriting that file.
    HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return BIF_ERR_FILE;
    bool ok = true;
    for (size_t done = 0; ok && done < image.size();) {
        DWORD n = DWORD(std::min(kWriteChunk, image.size() - done)), wrote = 0;
        ok = WriteFile(f, image.data() + done, n, &wrote, nullptr) && wrote == n;
        done += n;
        // The hook runs with g_lock held by BIFClose, so it must not call back into the store
        // functions.
        if (ok && g_saveHook) g_saveHook(done, image.size());
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on incomplete content.
    ok = ok && FlushFileBuffers(f);
    // CloseHandle stands first so that it runs even when an earlier step has failed.
    ok = CloseHandle(f) && ok;
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // new one.
    ok = ok && ::rename(temp.c_str(), s.path.c_str()) == 0;
    if (!ok) {
        DeleteFileA(temp.c_str());
        return BIF_ERR_FILE;
    }
    sync_directory(s.path); // the rename is done; a failing directory sync loses nothing old
    s.existed = true;
    s.dirty = false;
    return BIF_OK;
}

} // namespace

extern "C" BIFHANDLE WINAPI BIFOpen(LPCSTR fileName) {
    if (!fileName || !*fileName) return 0;
    auto s = std::make_unique<Store>();
    s->path = platform::host_path(fileName);
    // A path ending in a slash names a folder. The file is loaded before the lock is taken, so a
    // slow read does not hold up other handles; no other thread can reach this store yet.
    if (s->path.empty() || s->path.back() == '/' || !load_file(*s)) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    BIFHANDLE h = g_nextHandle++;
    // Skips 0 when the counter wraps, because 0 is the failure result.
    if (g_nextHandle == 0) g_nextHandle = 1;
    g_open[h] = std::move(s);
    return h;
}

// An unchanged store that came from a file is dropped without writing. Otherwise the entry is
// erased only after save_file succeeds, so the caller can try again or give up with
// BIFCloseNoSave.
extern "C" WORD WINAPI BIFClose(BIFHANDLE h) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    if (s->dirty || !s->existed) {
        WORD r = save_file(*s);
        if (r != BIF_OK) return r; // the handle stays open: nothing is lost
    }
    g_open.erase(h);
    return BIF_OK;
}

extern "C" WORD WINAPI BIFCloseNoSave(BIFHANDLE h) {
    std::lock_guard<std::mutex> g(g_lock);
    return g_open.erase(h) ? BIF_OK : BIF_ERR_HANDLE;
}

// BIF_NONE covers an unknown handle as well as a missing name; the caller can't tell them apart.
extern "C" WORD WINAPI BIFExpLocateGroup(BIFHANDLE h, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    StoreGroup* e = s ? by_name(s->tree.groups, name) : nullptr;
    return e ? e->id : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpLocateSection(BIFHANDLE h, WORD group, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    StoreGroup* gr = s ? by_id(s->tree.groups, group) : nullptr;
    StoreSection* e = gr ? by_name(gr->sections, name) : nullptr;
    return e ? e->id : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpLocateItem(BIFHANDLE h, WORD group, WORD section, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    StoreSection* sec = s ? section_of(s, group, section) : nullptr;
    StoreItem* e = sec ? by_name(sec->items, name) : nullptr;
    return e ? e->id : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpCreateGroup(BIFHANDLE h, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    return s ? create_in(s, s->tree.groups, name) : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpCreateSection(BIFHANDLE h, WORD group, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    StoreGroup* gr = s ? by_id(s->tree.groups, group) : nullptr;
    return gr ? create_in(s, gr->sections, name) : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpCreateItem(BIFHANDLE h, WORD group, WORD section, LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    StoreSection* sec = s ? section_of(s, group, section) : nullptr;
    return sec ? create_in(s, sec->items, name) : BIF_NONE;
}

extern "C" WORD WINAPI BIFExpDeleteGroup(BIFHANDLE h, WORD group) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    return s ? delete_in(s, s->tree.groups, group) : BIF_ERR_HANDLE;
}

// Unlike the create functions, the delete functions report an unknown handle and a missing entry
// with different codes.
extern "C" WORD WINAPI BIFExpDeleteSection(BIFHANDLE h, WORD group, WORD section) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    StoreGroup* gr = by_id(s->tree.groups, group);
    return gr ? delete_in(s, gr->sections, section) : BIF_ERR_NOT_FOUND;
}

extern "C" WORD WINAPI BIFExpDeleteItem(BIFHANDLE h, WORD group, WORD section, WORD item) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    StoreSection* sec = section_of(s, group, section);
    return sec ? delete_in(s, sec->items, item) : BIF_ERR_NOT_FOUND;
}

extern "C" WORD WINAPI BIFExpQueryItems(BIFHANDLE h, WORD a, WORD b, WORD* ids, WORD* count) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    // A capacity of 0 may come with null ids, which lets a caller ask for the number of entries
    // alone.
    if (!count || (*count > 0 && !ids)) return BIF_ERR_ARGUMENT;
    Level l = select_level(s, a, b);
    if (!l.found) return BIF_ERR_NOT_FOUND;
    // With 5 entries and room for 3, three ids are written, *count becomes 5 and the result is
    // BIF_ERR_MORE.
    size_t n = std::min<size_t>(*count, l.entries.size());
    for (size_t i = 0; i < n; ++i) ids[i] = l.entries[i].first;
    *count = WORD(l.entries.size());
    return l.entries.size() > n ? BIF_ERR_MORE : BIF_OK;
}

extern "C" WORD WINAPI BIFExpQueryItemName(BIFHANDLE h, WORD a, WORD b, WORD id, LPSTR buffer,
                                           WORD size) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    if (!buffer || size == 0) return BIF_ERR_ARGUMENT;
    // Emptied first, so the caller has a terminated string even when the id or level is not found.
    buffer[0] = 0;
    Level l = select_level(s, a, b);
    for (const auto& e : l.entries) {
        if (e.first != id) continue;
        // One byte is kept for the terminator: "Style" in a buffer of 4 comes back as "Sty" with
        // BIF_ERR_MORE.
        size_t n = std::min<size_t>(e.second->size(), size - 1u);
        std::memcpy(buffer, e.second->data(), n);
        buffer[n] = 0;
        return n < e.second->size() ? BIF_ERR_MORE : BIF_OK;
    }
    return BIF_ERR_NOT_FOUND;
}

extern "C" WORD WINAPI BIFExpRead(BIFHANDLE h, WORD group, WORD section, WORD item, WORD type,
                                  DWORD* size, LPVOID buffer) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    if (type != BIF_TYPE_TEXT || !size || *size == 0 || !buffer) return BIF_ERR_ARGUMENT;
    char* out = static_cast<char*>(buffer);
    out[0] = 0;
    StoreItem* it = item_of(s, group, section, item);
    if (!it) return BIF_ERR_NOT_FOUND;
    // The capacity has to be read here, before *size is overwritten with the full length. After
    // BIF_ERR_MORE a buffer of that length plus 1 holds the whole text.
    size_t n = std::min<size_t>(it->value.size(), *size - 1u);
    std::memcpy(out, it->value.data(), n);
    out[n] = 0;
    *size = DWORD(it->value.size());
    return n < it->value.size() ? BIF_ERR_MORE : BIF_OK;
}

extern "C" WORD WINAPI BIFExpWrite(BIFHANDLE h, WORD group, WORD section, WORD item, WORD type,
                                   DWORD count, DWORD offset, LPCVOID text) {
    std::lock_guard<std::mutex> g(g_lock);
    Store* s = store_of(h);
    if (!s) return BIF_ERR_HANDLE;
    if (type != BIF_TYPE_TEXT || offset != 0 || (count > 0 && !text)) return BIF_ERR_ARGUMENT;
    const char* p = static_cast<const char*>(text);
    // The text ends at the first NUL or at count, whichever comes first: "abc" with its terminator
    // and a count of 10 stores 3 bytes. memchr is skipped for a count of 0, where text may be
    // null.
    const void* nul = count ? std::memchr(p, 0, count) : nullptr;
    size_t len = nul ? size_t(static_cast<const char*>(nul) - p) : count;
    if (len > BIF_MAX_VALUE) return BIF_ERR_ARGUMENT;
    // Writing does not create the item; it has to come from BIFExpCreateItem first.
    StoreItem* it = item_of(s, group, section, item);
    if (!it) return BIF_ERR_NOT_FOUND;
    // p can be null only when len is 0, and the empty literal then gives assign a valid pointer.
    it->value.assign(p ? p : "", len);
    s->dirty = true;
    return BIF_OK;
}

// Null turns the hook off. Taking the lock means the hook can't change in the middle of a save.
extern "C" void WINAPI BIFSetSaveHook(BIFSaveHook hook) {
    std::lock_guard<std::mutex> g(g_lock);
    g_saveHook = hook;
}
