// LoadLibraryA and friends over dlopen.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/module.h"

namespace platform {
namespace {

// Maps Windows library names to shared objects and hands out dlopen handles as HMODULEs.
// LoadLibraryA reduces a name to a key and reuses the g_loaded entry with that key, or else
// searches a list of directories and runs the DllMain of what it opens; FreeLibrary reverses this
// when the count reaches zero. module_of_address notes modules that are not in g_loaded in
// g_known, which makes them acceptable to GetModuleFileNameA but not to FreeLibrary. g_lock guards
// both lists.
struct Loaded {
    std::string winName; // lower-case base name with ".dll"
    void* dl;
    unsigned refs;
};
std::mutex g_lock;
std::vector<Loaded> g_loaded;
// Modules handed out by module_of_address (components asking for their own).
std::vector<void*> g_known;

constexpr DWORD kProcessDetach = 0, kProcessAttach = 1;
constexpr DWORD kDllInitFailed = 1114;
typedef BOOL(WINAPI* EntryPoint)(HMODULE, DWORD, LPVOID);

// The module's own DllMain (not one that a library it depends on exports).
EntryPoint entry_point(void* dl) {
    // dlsym on a handle also searches the module's dependencies, so the file that holds the symbol
    // is compared with the module's own link-map path. A mismatch counts as having no entry point.
    void* sym = dlsym(dl, "DllMain");
    if (!sym) return nullptr;
    Dl_info info{};
    struct link_map* lm = nullptr;
    if (!dladdr(sym, &info) || dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !info.dli_fname ||
        std::strcmp(info.dli_fname, lm->l_name) != 0)
        return nullptr;
    return reinterpret_cast<EntryPoint>(sym);
}

// Reads both lists without locking, so the caller must hold g_lock.
bool known_module(void* m) {
    for (auto& l : g_loaded)
        if (l.dl == m) return true;
    for (void* k : g_known)
        if (k == m) return true;
    return false;
}

std::string lower(std::string s) {
    for (auto& c : s) c = char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return s;
}

std::string base_name(const char* name) {
    std::string n = host_path(name);
    auto slash = n.find_last_of('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
}

// Base names "Foo" and "FOO.DLL" both give "foo.dll", while a name with another extension keeps
// it. The directory is dropped, so libraries of the same name in different directories share one
// key.
std::string windows_key(const char* name) {
    std::string b = lower(base_name(name));
    if (b.size() < 4 || b.compare(b.size() - 4, 4, ".dll") != 0) {
        if (b.find('.') == std::string::npos) b += ".dll";
    }
    return b;
}

std::string dir_of(const std::string& file) {
    auto slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

// The address of library_file_name serves as a landmark: dladdr tells which file this code was
// loaded from.
std::string self_library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&library_file_name), &info) && info.dli_fname)
        return dir_of(info.dli_fname);
    return ".";
}

std::string program_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator; the byte held back in the size leaves room for it.
    buf[n] = 0;
    return dir_of(buf);
}

} // namespace

// "Foo.dll" and "foo" become "libfoo.so"; a name already ending in ".so" is returned with its case
// unchanged.
std::string library_file_name(const char* windowsName) {
    std::string b = base_name(windowsName);
    if (b.size() > 3 && b.compare(b.size() - 3, 3, ".so") == 0) return b;
    std::string l = lower(b);
    if (l.size() > 4 && l.compare(l.size() - 4, 4, ".dll") == 0) l.resize(l.size() - 4);
    return "lib" + l + ".so";
}

HMODULE module_of_address(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD finds an object only if it is already in the process, and yields the same handle
    // value as the dlopen that loaded it, so known_module can compare pointers.
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    dlclose(h); // keep no extra reference; the module is loaded anyway
    std::lock_guard<std::mutex> g(g_lock);
    if (!known_module(h)) g_known.push_back(h);
    return static_cast<HMODULE>(h);
}

} // namespace platform

using namespace platform;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string key = windows_key(name);
    std::lock_guard<std::mutex> g(g_lock);
    // A repeated load only raises the count; the entry point is not called again.
    for (auto& l : g_loaded) {
        if (l.winName == key) {
            ++l.refs;
            return static_cast<HMODULE>(l.dl);
        }
    }
    std::string file = library_file_name(name);
    std::vector<std::string> dirs;
    if (const char* env = ::getenv("OC_LIBRARY_PATH")) {
        std::string s = env;
        size_t i = 0;
        // Empty parts are skipped, so "a::b" gives "a" and "b". After the last part, i passes the
        // end of the string and the loop stops.
        while (i <= s.size()) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            if (j > i) dirs.push_back(s.substr(i, j - i));
            i = j + 1;
        }
    }
    std::string hp = host_path(name);
    // A directory given in the name is tried first, then those of OC_LIBRARY_PATH, the program's
    // own and this library's.
    if (hp.find('/') != std::string::npos) dirs.insert(dirs.begin(), dir_of(hp));
    dirs.push_back(program_dir());
    dirs.push_back(self_library_dir());
    for (auto& d : dirs) {
        std::string path = d + "/" + file;
        if (::access(path.c_str(), R_OK) != 0) continue;
        // A file that dlopen rejects does not end the search; the next directory is tried. A
        // refusal by the entry point does end it.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h) {
            // As on Windows, the module's entry point sees the attach and can
            // refuse it, which fails the load.
            if (EntryPoint entry = entry_point(h)) {
                if (!entry(static_cast<HMODULE>(h), kProcessAttach, nullptr)) {
                    dlclose(h);
                    SetLastError(kDllInitFailed);
                    return nullptr;
                }
            }
            // The entry is added only after the module has accepted the attach, so a refused load
            // leaves nothing behind in the list.
            g_loaded.push_back({key, h, 1});
            return static_cast<HMODULE>(h);
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE module) {
    if (!module) return fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_loaded.size(); ++i) {
        if (g_loaded[i].dl == module) {
            if (--g_loaded[i].refs == 0) {
                // The detach call must come before dlclose, while the module's code is still
                // mapped.
                if (EntryPoint entry = entry_point(g_loaded[i].dl))
                    entry(static_cast<HMODULE>(g_loaded[i].dl), kProcessDetach, nullptr);
                dlclose(g_loaded[i].dl);
                g_loaded.erase(g_loaded.begin() + long(i));
            }
            return TRUE;
        }
    }
    return fail(ERROR_INVALID_HANDLE);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = dlsym(module, name);
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

// Takes no reference, so the handle lasts only as long as the loads that FreeLibrary has yet to
// balance.
extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    if (!name) return nullptr;
    std::string key = windows_key(name);
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& l : g_loaded)
        if (l.winName == key) return static_cast<HMODULE>(l.dl);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size) {
    std::string file;
    if (!module) {
        char tmp[4096];
        ssize_t n = ::readlink("/proc/self/exe", tmp, sizeof tmp - 1);
        if (n <= 0) return 0;
        file.assign(tmp, size_t(n));
    } else {
        {
            // The handle is checked against the lists first because dlinfo needs a genuine dlopen
            // handle.
            std::lock_guard<std::mutex> g(g_lock);
            if (!known_module(module)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return 0;
            }
        }
        struct link_map* lm = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        file = lm->l_name;
    }
    if (!buf || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs a byte too: a 10-character path with size 10 is cut to 9 characters
    // plus zero and returns 10, while size 11 holds it whole and also returns 10.
    if (file.size() >= size) {
        std::memcpy(buf, file.c_str(), size - 1);
        buf[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buf, file.c_str(), file.size() + 1);
    return DWORD(file.size());
}
