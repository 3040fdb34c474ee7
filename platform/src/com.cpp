// COM services: GUID text, the task allocator, the process class table and
// in-process servers found through the registry.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/module.h"
#include "platform/registry.h"

extern "C" {
// Finds class factories and creates objects from them, with GUID text conversion and a
// malloc-based task allocator alongside. CoCreateInstance asks CoGetClassObject for a factory,
// which looks first among the factories registered in this process and then loads the library
// named in the registry. Loaded servers are remembered in g_servers until CoFreeUnusedLibraries
// finds that they agree to go. Both lists and the cookie counter are guarded by g_lock, which is
// not recursive, so it is released before server entry points or a factory's QueryInterface and
// Release are called.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

namespace {

// The table owns one reference on factory, taken at registration and given up at revocation.
struct Registered {
    CLSID clsid;
    IUnknown* factory;
    DWORD cookie;
};
// Holds one load reference on module. A null canUnload means the library does not export the
// query, and it then stays loaded.
struct Server {
    HMODULE module;
    LPFNCANUNLOADNOW canUnload;
};

std::mutex g_lock;
std::vector<Registered> g_classes;
std::vector<Server> g_servers;
DWORD g_nextCookie = 1;

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly the given number of digits and moves p past them. A terminating zero is not a
// digit, so reading stops at the end of a short text.
bool read_hex(const char*& p, int digits, uint64_t& v) {
    v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hex(*p);
        if (d < 0) return false;
        v = (v << 4) | unsigned(d);
        ++p;
    }
    return true;
}

// A single static object that is never destroyed, so its reference counts are constant and
// QueryInterface has nothing to count. Its memory calls go through the CoTaskMem functions, so
// blocks from either route can be freed by the other.
struct TaskMalloc final : IMalloc {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMalloc) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(size_t size) override { return CoTaskMemAlloc(size); }
    void* STDMETHODCALLTYPE Realloc(void* p, size_t size) override {
        return CoTaskMemRealloc(p, size);
    }
    void STDMETHODCALLTYPE Free(void* p) override { CoTaskMemFree(p); }
    size_t STDMETHODCALLTYPE GetSize(void* p) override {
        // This is the usable size of the block, which can be larger than the size requested.
        return p ? malloc_usable_size(p) : size_t(-1);
    }
    // -1 tells the caller that it cannot be determined whether the block came from here.
    int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};
TaskMalloc g_taskMalloc;

// The server library registered for a class, or an HRESULT explaining why not.
HRESULT load_server(REFCLSID clsid, HMODULE& module) {
    std::string key = "CLSID\\" + platform::guid_to_string(clsid) + "\\InProcServer32";
    HKEY k;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    char path[MAX_PATH * 4];
    // One byte is held back so that a terminator can be added at path[size] even when the value
    // fills the rest of the buffer.
    DWORD size = sizeof path - 1, type = 0;
    // A null value name reads the key's default value, which holds the library path.
    LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return REGDB_E_CLASSNOTREG;
    path[size] = 0;
    module = LoadLibraryA(path);
    return module ? S_OK : CO_E_DLLNOTFOUND;
}

} // namespace

namespace platform {

// The text has 38 characters: 32 digits, four hyphens and two braces. StringFromCLSID relies on
// this when it allocates 39 units.
std::string guid_to_string(REFGUID g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Accepts only the braced form that guid_to_string writes, with digits in either case. The result
// is built in a local, so *guid is unchanged on failure.
bool guid_from_string(const char* text, GUID* guid) {
    if (!text || !guid || *text != '{') return false;
    const char* p = text + 1;
    uint64_t v;
    GUID g{};
    if (!read_hex(p, 8, v) || *p++ != '-') return false;
    g.Data1 = uint32_t(v);
    if (!read_hex(p, 4, v) || *p++ != '-') return false;
    g.Data2 = uint16_t(v);
    if (!read_hex(p, 4, v) || *p++ != '-') return false;
    g.Data3 = uint16_t(v);
    for (int i = 0; i < 8; ++i) {
        // The last hyphen comes after the first two bytes of Data4.
        if (i == 2 && *p++ != '-') return false;
        if (!read_hex(p, 2, v)) return false;
        g.Data4[i] = uint8_t(v);
    }
    // Text after the closing brace is rejected.
    if (*p++ != '}' || *p != 0) return false;
    *guid = g;
    return true;
}

} // namespace platform

extern "C" HRESULT WINAPI CoInitialize(void*) {
    return S_OK;
}
extern "C" void WINAPI CoUninitialize(void) {}

extern "C" void* WINAPI CoTaskMemAlloc(size_t size) {
    // A zero size still yields a real block, so null means only that memory ran out.
    return std::malloc(size ? size : 1);
}
extern "C" void* WINAPI CoTaskMemRealloc(void* p, size_t size) {
    // Asking for at least one byte keeps a zero size from being taken as a request to free p.
    return std::realloc(p, size ? size : 1);
}
extern "C" void WINAPI CoTaskMemFree(void* p) {
    std::free(p);
}

extern "C" HRESULT WINAPI CoGetMalloc(DWORD, IMalloc** malloc) {
    if (!malloc) return E_POINTER;
    *malloc = &g_taskMalloc;
    return S_OK;
}

// Returns the count including the terminator, 39, or 0 when the buffer is missing or too small.
extern "C" int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buf, int size) {
    std::string s = platform::guid_to_string(guid);
    if (!buf || size < int(s.size()) + 1) return 0;
    for (size_t i = 0; i < s.size(); ++i)
        buf[i] = WCHAR(s[i]);
    buf[s.size()] = 0;
    return int(s.size()) + 1;
}

extern "C" HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

extern "C" HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    char buf[40];
    size_t n = 0;
    // Narrows at most 39 characters. Longer text leaves text[n] nonzero after the loop and is
    // refused below, not cut.
    for (; text[n] && n < sizeof buf - 1; ++n) {
        if (text[n] > 0x7F) return CO_E_CLASSSTRING;
        buf[n] = char(text[n]);
    }
    buf[n] = 0;
    if (text[n] || !platform::guid_from_string(buf, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

extern "C" HRESULT WINAPI IIDFromString(LPCOLESTR text, IID* iid) {
    HRESULT hr = CLSIDFromString(text, iid);
    // Malformed text is reported with a different code for interface ids than for class ids.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

extern "C" HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD,
                                                LPDWORD cookie) {
    if (!factory || !cookie) return E_INVALIDARG;
    // Taken before the entry becomes visible, so another thread cannot find a factory the table
    // does not yet own.
    factory->AddRef();
    std::lock_guard<std::mutex> g(g_lock);
    *cookie = g_nextCookie++;
    // The same class may be registered more than once; lookups use the earliest entry, and each
    // cookie removes just its own.
    g_classes.push_back({clsid, factory, *cookie});
    return S_OK;
}

extern "C" HRESULT WINAPI CoRevokeClassObject(DWORD cookie) {
    IUnknown* f = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (size_t i = 0; i < g_classes.size(); ++i) {
            if (g_classes[i].cookie == cookie) {
                f = g_classes[i].factory;
                g_classes.erase(g_classes.begin() + long(i));
                break;
            }
        }
    }
    if (!f) return E_INVALIDARG;
    // Released outside the lock, because a factory's last Release may run code that calls back
    // into these functions.
    f->Release();
    return S_OK;
}

extern "C" HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid,
                                           void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* registered = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto& r : g_classes)
            if (r.clsid == clsid) {
                registered = r.factory;
                // The extra reference keeps the factory alive if another thread revokes it once
                // the lock is gone.
                registered->AddRef();
                break;
            }
    }
    if (registered) {
        // The answer is final: if the registered factory lacks the interface, the registry is not
        // tried. The context is not checked on this path either.
        HRESULT hr = registered->QueryInterface(riid, object);
        registered->Release();
        return hr;
    }
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    HMODULE module = nullptr;
    HRESULT hr = load_server(clsid, module);
    if (FAILED(hr)) return hr;
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) {
        // The library has not been recorded yet, so its load reference must be dropped here.
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    {
        // The server stays loaded (one reference kept) until CoFreeUnusedLibraries.
        std::lock_guard<std::mutex> g(g_lock);
        bool known = false;
        for (auto& s : g_servers)
            known = known || s.module == module;
        // Each load_server call adds a load reference. For a known module the extra one is
        // dropped, which leaves the one held by g_servers.
        if (known)
            FreeLibrary(module);
        else
            g_servers.push_back({module, canUnload});
    }
    return get(clsid, riid, object);
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                           REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, object);
    // The factory was needed only for this one object, so it is released whether or not creation
    // worked.
    factory->Release();
    return hr;
}

extern "C" void WINAPI CoFreeUnusedLibraries(void) {
    std::vector<Server> servers;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Taking the whole list lets DllCanUnloadNow run without the lock held.
        servers.swap(g_servers);
    }
    std::vector<Server> keep;
    for (auto& s : servers) {
        if (s.canUnload && s.canUnload() == S_OK)
            FreeLibrary(s.module);
        else
            keep.push_back(s);
    }
    std::lock_guard<std::mutex> g(g_lock);
    // Survivors are appended, not assigned, so servers recorded by other threads in the meantime
    // are kept.
    g_servers.insert(g_servers.end(), keep.begin(), keep.end());
}
