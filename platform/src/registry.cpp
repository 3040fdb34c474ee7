// The registry: an in-memory tree, optionally persisted to one file (see
// platform/registry.h for the contract).
//
// File layout, little-endian: the 8 bytes "OCREG1\0\0", the seven root keys in
// root order, then a u32 FNV-1a checksum of everything before it. A key is
// u32 name length, name, u32 value count, values (u32 name length, name,
// u32 type, u32 data length, data), u32 sub-key count, sub-keys.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "platform/kernel.h"
#include "platform/registry.h"

namespace {

// Keeps a tree of keys and values and serves the Reg* calls from it. A handle holds a root number
// and a path instead of a pointer, because a file-backed tree is loaded afresh for each operation
// and dropped afterwards. Calls that need the tree resolve the handle, then run a small operation
// through with_tree, which holds a mutex for the whole operation and, with a file, also a lock
// between processes. The operation reports changes through a flag, and the file is rewritten only
// when that flag is set.
constexpr int kRoots = 7;
// In bytes, without a terminator. split applies it to paths from callers, read_key to key names
// from the file.
constexpr size_t kMaxName = 255;
// Bounds the recursion of read_key, so a file nested too deeply is refused before it can exhaust
// the stack.
constexpr int kMaxDepth = 512;
// The index is the root number used in Tree and OpenKey, so the order must follow the HKEY
// constants counted up from HKEY_CLASSES_ROOT; HKEY_LOCAL_MACHINE is 2.
const char* const kRootNames[kRoots] = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
const char kMagic[8] = {'O', 'C', 'R', 'E', 'G', '1', 0, 0};

// Folds ASCII letters only. The maps are keyed by this result, so each lookup and insert has to
// pass its name through here first.
std::string lower(const std::string& s) {
    std::string r = s;
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// The name keeps the spelling of the last write, and an empty name stands for the key's default
// value. Data is raw bytes: a string has a terminating zero only if the writer stored one.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// The maps own their contents, so erasing an entry from subs frees that key and everything below
// it. Their order is also the order of enumeration, of the dump and of the file.
struct Key {
    std::string name;
    std::map<std::string, Value> values;              // by lower-case name
    std::map<std::string, std::unique_ptr<Key>> subs; // by lower-case name
};

struct Tree {
    Key roots[kRoots];
};

// An open key: its root and the path below it. Predefined roots are not objects.
struct OpenKey {
    uint32_t magic = 0x59454B4F;
    int root = 0;
    // Spelled as the caller gave it; find folds the case. Empty when the handle was opened on a
    // root itself.
    std::vector<std::string> path;
};

// Not recursive, so an operation run by with_tree must not call with_tree again.
std::mutex g_lock;
Tree g_memory;

int root_index(HKEY k) {
    intptr_t v = reinterpret_cast<intptr_t>(k);
    intptr_t base = reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT);
    if (v >= base && v < base + kRoots) return int(v - base);
    return -1;
}

// Resolves a handle to root and path; false for a bad handle.
bool resolve(HKEY k, int& root, std::vector<std::string>& path) {
    int r = root_index(k);
    if (r >= 0) {
        root = r;
        path.clear();
        return true;
    }
    auto* ok = reinterpret_cast<OpenKey*>(k);
    if (!ok || ok->magic != 0x59454B4F) return false;
    root = ok->root;
    // A copy, so callers can append sub-key components without altering the handle.
    path = ok->path;
    return true;
}

// Splits a sub-key path at '\'; empty components are skipped. False when a
// component is too long.
bool split(const char* sub, std::vector<std::string>& out) {
    // A null sub-key means the key itself, so the path stays as it is.
    if (!sub) return true;
    std::string cur;
    for (const char* p = sub;; ++p) {
        // The final zero counts as a separator too, otherwise the last component would be lost.
        if (*p == '\\' || *p == 0) {
            if (!cur.empty()) {
                if (cur.size() > kMaxName) return false;
                out.push_back(cur);
            }
            cur.clear();
            if (*p == 0) break;
        } else {
            cur.push_back(*p);
        }
    }
    return true;
}

// An empty path yields the root. The pointer is valid only inside the running operation, as a
// file-backed tree is destroyed when with_tree returns.
Key* find(Tree& t, int root, const std::vector<std::string>& path) {
    Key* k = &t.roots[root];
    for (auto& c : path) {
        auto it = k->subs.find(lower(c));
        if (it == k->subs.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

// ---- the file ---------------------------------------------------------------

uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

void put_str(std::string& out, const std::string& s) {
    platform::put_le32(out, uint32_t(s.size()));
    out += s;
}

// Each count goes ahead of its items so that read_key knows how many to expect.
void write_key(std::string& out, const Key& k) {
    put_str(out, k.name);
    platform::put_le32(out, uint32_t(k.values.size()));
    for (auto& [_, v] : k.values) {
        put_str(out, v.name);
        platform::put_le32(out, v.type);
        put_str(out, v.data);
    }
    platform::put_le32(out, uint32_t(k.subs.size()));
    for (auto& [_, s] : k.subs)
        write_key(out, *s);
}

using Reader = platform::ByteReader;

bool read_key(Reader& r, Key& k, int depth) {
    if (depth > kMaxDepth || !r.str(k.name, kMaxName)) return false;
    uint32_t n;
    if (!r.u32(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        Value v;
        // RegSetValueExA applies the same limit of 16383 bytes to value names, so a name it
        // accepts can be read back.
        if (!r.str(v.name, 16383) || !r.u32(v.type) || !r.str(v.data, r.left)) return false;
        // emplace does not overwrite. "Run" and "run" share one map key, so a file holding both in
        // the same key is rejected.
        if (!k.values.emplace(lower(v.name), std::move(v)).second) return false;
    }
    if (!r.u32(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        auto s = std::make_unique<Key>();
        // split drops empty components, so no path could ever reach a sub-key without a name.
        if (!read_key(r, *s, depth + 1) || s->name.empty()) return false;
        std::string l = lower(s->name);
        if (!k.subs.emplace(l, std::move(s)).second) return false;
    }
    return true;
}

// Size, magic and checksum are tested before any content is interpreted. After a failure the tree
// may be partly filled, and with_tree does not run the operation on it.
bool parse(const std::string& bytes, Tree& t) {
    if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    // The last 4 bytes are the checksum: in a file of 100 bytes it covers bytes 0 to 95.
    size_t body = bytes.size() - 4;
    auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    if (le_get32(u + body) != fnv1a(bytes.substr(0, body))) return false;
    Reader r{u + sizeof kMagic, body - sizeof kMagic};
    for (auto& root : t.roots)
        if (!read_key(r, root, 0)) return false;
    // Bytes left over after the last root also make the file invalid.
    return r.left == 0;
}

std::string serialise(const Tree& t) {
    std::string out(kMagic, sizeof kMagic);
    for (auto& root : t.roots)
        write_key(out, root);
    // The sum is computed before put_le32 appends to out, so it does not include itself.
    platform::put_le32(out, fnv1a(out));
    return out;
}

bool read_all(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, size_t(n));
    }
}

// Writes a complete new file beside the old one and renames it into place, so a failure before the
// rename leaves the old contents untouched. The fixed temporary name relies on the caller holding
// the exclusive lock.
LONG save(const std::string& file, const Tree& t) {
    std::string bytes = serialise(t);
    std::string tmp = file + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ERROR_CANTWRITE;
    size_t off = 0;
    // write may accept only part of the bytes, so the loop carries on from off.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return ERROR_CANTWRITE;
        }
        off += size_t(n);
    }
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file. close runs even when fsync has failed, so the descriptor is released
    // either way.
    bool ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return ERROR_CANTWRITE;
    }
    std::string dir =
        file.substr(0, file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/'));
    // Syncing the directory makes the rename itself durable. The new file is already in place by
    // now, so a failure here does not change the result.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return ERROR_SUCCESS;
}

// Runs op on the tree. With a registry file: locks it, loads it, runs op and,
// when op changed the tree and succeeded, saves it before unlocking.
template <class Op> LONG with_tree(bool write, Op op) {
    std::lock_guard<std::mutex> g(g_lock);
    const char* env = ::getenv("PLATFORM_REGISTRY");
    if (!env || !*env) {
        bool changed = false;
        // The flag is ignored because there is nothing to save. There is no rollback either, so an
        // operation should finish its checks before it changes the tree.
        return op(g_memory, changed);
    }
    std::string file = platform::host_path(env);
    // The lock needs a file of its own: save replaces the registry file, and a lock on the
    // replaced one would not hold back a process that opens the new one. Reads create it as well.
    int lfd = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lfd < 0) return ERROR_CANTOPEN;
    // Writers take the exclusive lock before loading, so no change by another process can slip in
    // between load and save. A wait interrupted by a signal is started again.
    while (::flock(lfd, write ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            ::close(lfd);
            return ERROR_CANTOPEN;
        }
    }
    LONG rc = ERROR_SUCCESS;
    Tree t;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string bytes;
        bool ok = read_all(fd, bytes);
        ::close(fd);
        if (!ok)
            rc = ERROR_CANTREAD;
        else if (!parse(bytes, t))
            rc = ERROR_BADDB;
    } else if (errno != ENOENT) {
        // Only a missing file counts as an empty registry. Treating another failure that way would
        // let the next write replace the existing contents.
        rc = ERROR_CANTOPEN;
    }
    if (rc == ERROR_SUCCESS) {
        bool changed = false;
        rc = op(t, changed);
        if (rc == ERROR_SUCCESS && changed && write) rc = save(file, t);
    }
    ::flock(lfd, LOCK_UN);
    ::close(lfd);
    return rc;
}

LONG open_or_create(HKEY key, LPCSTR subKey, PHKEY result, LPDWORD disposition, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int root;
    std::vector<std::string> path;
    if (!resolve(key, root, path)) return ERROR_INVALID_HANDLE;
    // Components below this index come from the handle and must already exist; the rest come from
    // subKey and may be created. For a handle on "Software" and subKey "A\B", base is 1 and the
    // loop visits indexes 1 and 2.
    size_t base = path.size();
    if (!split(subKey, path)) return ERROR_INVALID_PARAMETER;
    DWORD disp = REG_OPENED_EXISTING_KEY;
    LONG rc = with_tree(create, [&](Tree& t, bool& changed) -> LONG {
        Key* k = find(t, root, std::vector<std::string>(path.begin(), path.begin() + long(base)));
        if (!k) return ERROR_KEY_DELETED;
        for (size_t i = base; i < path.size(); ++i) {
            auto it = k->subs.find(lower(path[i]));
            if (it == k->subs.end()) {
                if (!create) return ERROR_FILE_NOT_FOUND;
                auto n = std::make_unique<Key>();
                n->name = path[i];
                k = k->subs.emplace(lower(path[i]), std::move(n)).first->second.get();
                // Below a missing component everything is missing, so once this is set the last
                // key is new as well.
                disp = REG_CREATED_NEW_KEY;
                changed = true;
            } else {
                k = it->second.get();
            }
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Allocated only after success, so the error returns have nothing to free. The caller releases
    // it with RegCloseKey.
    auto* ok = new OpenKey;
    ok->root = root;
    ok->path = std::move(path);
    *result = reinterpret_cast<HKEY>(ok);
    if (disposition) *disposition = disp;
    return ERROR_SUCCESS;
}

// Runs op on the key a handle names (ERROR_KEY_DELETED when it is gone).
template <class Op> LONG on_key(HKEY key, bool write, Op op) {
    int root;
    std::vector<std::string> path;
    if (!resolve(key, root, path)) return ERROR_INVALID_HANDLE;
    return with_tree(write, [&](Tree& t, bool& changed) -> LONG {
        Key* k = find(t, root, path);
        if (!k) return ERROR_KEY_DELETED;
        return op(*k, changed);
    });
}

// On entry *size is the room including the terminator, on return the length without it. "abc"
// needs 4: with 3 the result is ERROR_MORE_DATA and *size is 3, so the caller has to add one
// before trying again.
LONG copy_out(const std::string& s, LPSTR buf, LPDWORD size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (!buf || *size <= s.size()) {
        *size = DWORD(s.size());
        return buf ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    std::memcpy(buf, s.c_str(), s.size() + 1);
    *size = DWORD(s.size());
    return ERROR_SUCCESS;
}

// Sizes are in bytes and no terminator is added. Null data turns the call into a size query, and
// the type is reported even when the buffer is too small.
LONG copy_data(const Value& v, LPDWORD type, BYTE* data, LPDWORD size) {
    if (type) *type = v.type;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = DWORD(v.data.size());
    if (data && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

void dump_key(std::string& out, const Key& k, const std::string& path) {
    out += "[" + path + "]\n";
    for (auto& [_, v] : k.values) {
        out += v.name.empty() ? "  @" : "  \"" + v.name + "\"";
        char num[32];
        // le_get32 needs 4 bytes, so a REG_DWORD of another length is printed as hex bytes below.
        if (v.type == REG_DWORD && v.data.size() == 4) {
            std::snprintf(
                num, sizeof num, "0x%08x",
                le_get32(reinterpret_cast<const unsigned char*>(v.data.data())));
            out += std::string(" = REG_DWORD ") + num + "\n";
        } else if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
            std::string s = v.data;
            // Takes off stored terminators, which would otherwise end up inside the quoted text.
            while (!s.empty() && s.back() == 0)
                s.pop_back();
            out += " = REG_SZ \"" + s + "\"\n";
        } else {
            std::snprintf(num, sizeof num, " = type %u:", unsigned(v.type));
            out += num;
            for (unsigned char c : v.data) {
                std::snprintf(num, sizeof num, " %02x", c);
                out += num;
            }
            out += "\n";
        }
    }
    for (auto& [_, s] : k.subs)
        dump_key(out, *s, path + "\\" + s->name);
}

} // namespace

namespace platform {

// Ignores case and returns null for an unknown name. The result is a predefined handle with no
// object behind it.
HKEY registry_root(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < kRoots; ++i)
        if (lower(name) == lower(kRootNames[i]))
            return reinterpret_cast<HKEY>(reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT) + i);
    return nullptr;
}

// A bad handle, an overlong component or a missing key gives an empty string; of the file errors
// only ERROR_BADDB produces a message.
std::string registry_dump(HKEY key, const char* subKey) {
    int root;
    std::vector<std::string> path;
    std::string out;
    if (!resolve(key, root, path) || !split(subKey, path)) return out;
    LONG rc = with_tree(false, [&](Tree& t, bool&) -> LONG {
        Key* k = find(t, root, path);
        if (!k) return ERROR_FILE_NOT_FOUND;
        std::string name = kRootNames[root];
        for (auto& c : path)
            name += "\\" + c;
        dump_key(out, *k, name);
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_BADDB) out = "registry file is damaged\n";
    return out;
}

} // namespace platform

// Creates missing intermediate keys too. The unnamed parameters have no effect.
extern "C" LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, void*,
                                       PHKEY result, LPDWORD disposition) {
    return open_or_create(key, subKey, result, disposition, true);
}

extern "C" LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return open_or_create(key, subKey, result, nullptr, true);
}

// A null subKey gives a second handle to the same key, to be closed separately.
extern "C" LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return open_or_create(key, subKey, result, nullptr, false);
}

extern "C" LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return open_or_create(key, subKey, result, nullptr, false);
}

// Predefined roots own nothing, so closing one succeeds without freeing. The tree itself is not
// touched.
extern "C" LONG WINAPI RegCloseKey(HKEY key) {
    if (root_index(key) >= 0) return ERROR_SUCCESS;
    auto* ok = reinterpret_cast<OpenKey*>(key);
    if (!ok || ok->magic != 0x59454B4F) return ERROR_INVALID_HANDLE;
    ok->magic = 0;
    delete ok;
    return ERROR_SUCCESS;
}

// Creates the value or replaces its spelling, type and data. The changed flag is set even for
// identical data, so with a registry file each such write saves it again.
extern "C" LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data,
                                      DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    std::string n = name ? name : "";
    if (n.size() > 16383) return ERROR_INVALID_PARAMETER;
    return on_key(key, true, [&](Key& k, bool& changed) -> LONG {
        Value& v = k.values[lower(n)];
        v.name = n;
        v.type = type;
        v.data.assign(reinterpret_cast<const char*>(data), size);
        changed = true;
        return ERROR_SUCCESS;
    });
}

extern "C" LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE* data,
                                        LPDWORD size) {
    std::string n = lower(name ? name : "");
    return on_key(key, false, [&](Key& k, bool&) -> LONG {
        auto it = k.values.find(n);
        if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
        return copy_data(it->second, type, data, size);
    });
}

extern "C" LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name) {
    std::string n = lower(name ? name : "");
    return on_key(key, true, [&](Key& k, bool& changed) -> LONG {
        if (k.values.erase(n) == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Only a key without sub-keys can be deleted, and its values go with it. Handles still open on it
// get ERROR_KEY_DELETED until a key with the same path exists again.
extern "C" LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    std::vector<std::string> rel;
    if (!split(subKey, rel)) return ERROR_INVALID_PARAMETER;
    if (rel.empty()) return ERROR_ACCESS_DENIED; // a key cannot delete itself through its handle
    return on_key(key, true, [&](Key& k, bool& changed) -> LONG {
        Key* parent = &k;
        // Stops one component early, because erasing needs the parent's map: for "A\B" it walks to
        // A and then removes B from there.
        for (size_t i = 0; i + 1 < rel.size(); ++i) {
            auto it = parent->subs.find(lower(rel[i]));
            if (it == parent->subs.end()) return ERROR_FILE_NOT_FOUND;
            parent = it->second.get();
        }
        auto it = parent->subs.find(lower(rel.back()));
        if (it == parent->subs.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->second->subs.empty()) return ERROR_ACCESS_DENIED;
        parent->subs.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// The index is a position in lower-case name order, not a lasting id. After deleting index 0 of a,
// b, c, index 0 is b, so deleting while counting up skips keys.
extern "C" LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD,
                                     LPSTR, LPDWORD, void*) {
    return on_key(key, false, [&](Key& k, bool&) -> LONG {
        if (index >= k.subs.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.subs.begin();
        std::advance(it, index);
        if (!name) return ERROR_INVALID_PARAMETER;
        return copy_out(it->second->name, name, nameSize);
    });
}

// A copied name overwrites *nameSize with its length, so a caller that retries because the data
// did not fit has to set it again.
extern "C" LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD,
                                     LPDWORD type, BYTE* data, LPDWORD size) {
    return on_key(key, false, [&](Key& k, bool&) -> LONG {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.values.begin();
        std::advance(it, index);
        if (!name) return ERROR_INVALID_PARAMETER;
        LONG rc = copy_out(it->second.name, name, nameSize);
        if (rc != ERROR_SUCCESS) return rc;
        return copy_data(it->second, type, data, size);
    });
}

// No class or security descriptor is stored, so their lengths are reported as 0. The longest name
// lengths leave out the terminator, so a buffer for enumeration needs one byte more.
extern "C" LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD,
                                        LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                                        LPDWORD values, LPDWORD maxValueNameLen,
                                        LPDWORD maxValueLen, LPDWORD securityDescriptor, void*) {
    return on_key(key, false, [&](Key& k, bool&) -> LONG {
        if (keyClass && classSize && *classSize) keyClass[0] = 0;
        if (classSize) *classSize = 0;
        if (maxClassLen) *maxClassLen = 0;
        if (securityDescriptor) *securityDescriptor = 0;
        if (subKeys) *subKeys = DWORD(k.subs.size());
        if (values) *values = DWORD(k.values.size());
        DWORD ms = 0, mvn = 0, mv = 0;
        for (auto& [_, s] : k.subs)
            ms = std::max<DWORD>(ms, DWORD(s->name.size()));
        for (auto& [_, v] : k.values) {
            mvn = std::max<DWORD>(mvn, DWORD(v.name.size()));
            mv = std::max<DWORD>(mv, DWORD(v.data.size()));
        }
        if (maxSubKeyLen) *maxSubKeyLen = ms;
        if (maxValueNameLen) *maxValueNameLen = mvn;
        if (maxValueLen) *maxValueLen = mv;
        return ERROR_SUCCESS;
    });
}
