// COM: GUIDs and their text form, IUnknown and IClassFactory, the task
// allocator, class objects registered in the process, and CoCreateInstance.
//
// Contract:
// - Interfaces are C++ classes of pure virtual functions without a virtual
//   destructor, so their slots come in declaration order as in a COM vtable.
// - CoGetClassObject looks first in the process's class table (CoRegisterClassObject),
//   then in the registry: HKEY_CLASSES_ROOT\CLSID\{clsid}\InProcServer32 names the
//   server library, which is loaded with LoadLibraryA and asked through its
//   exported DllGetClassObject. Loaded servers stay loaded until
//   CoFreeUnusedLibraries finds their DllCanUnloadNow answering S_OK.
// - GUID text is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex when
//   written, either case when read.
#pragma once

#include "platform/types.h"

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x8004015AL)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct IMalloc : IUnknown {
    virtual void* STDMETHODCALLTYPE Alloc(size_t size) = 0;
    virtual void* STDMETHODCALLTYPE Realloc(void* p, size_t size) = 0;
    virtual void STDMETHODCALLTYPE Free(void* p) = 0;
    virtual size_t STDMETHODCALLTYPE GetSize(void* p) = 0;
    virtual int STDMETHODCALLTYPE DidAlloc(void* p) = 0;
    virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};

// The signature of a server library's exports.
typedef HRESULT(STDMETHODCALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, void**);
typedef HRESULT(STDMETHODCALLTYPE* LPFNCANUNLOADNOW)();

extern "C" {
OC_EXPORT extern const IID IID_IUnknown;
OC_EXPORT extern const IID IID_IClassFactory;
OC_EXPORT extern const IID IID_IMalloc;
OC_EXPORT extern const GUID GUID_NULL;

OC_EXPORT HRESULT WINAPI CoInitialize(void* reserved);
OC_EXPORT void WINAPI CoUninitialize(void);

OC_EXPORT void* WINAPI CoTaskMemAlloc(size_t size);
OC_EXPORT void* WINAPI CoTaskMemRealloc(void* p, size_t size);
OC_EXPORT void WINAPI CoTaskMemFree(void* p);
OC_EXPORT HRESULT WINAPI CoGetMalloc(DWORD context, IMalloc** malloc);

// Writes the braced text with its terminating zero; returns the characters
// written including the zero, 0 when the buffer is too small.
OC_EXPORT int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buf, int size);
// The braced text in task-allocator memory.
OC_EXPORT HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
OC_EXPORT HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
OC_EXPORT HRESULT WINAPI IIDFromString(LPCOLESTR text, IID* iid);

OC_EXPORT HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo,
                                          REFIID riid, void** object);
OC_EXPORT HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                          REFIID riid, void** object);
OC_EXPORT HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context,
                                               DWORD flags, LPDWORD cookie);
OC_EXPORT HRESULT WINAPI CoRevokeClassObject(DWORD cookie);
OC_EXPORT void WINAPI CoFreeUnusedLibraries(void);
}

#include <string>
namespace platform {
// "{XXXXXXXX-...}" in ANSI.
OC_EXPORT std::string guid_to_string(REFGUID guid);
// Reads braced GUID text (either case); false when it is not one.
OC_EXPORT bool guid_from_string(const char* text, GUID* guid);
} // namespace platform
