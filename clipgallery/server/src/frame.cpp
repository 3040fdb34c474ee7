// Counts, module handle and the class factory.
#include "server/frame.h"
#include "server/heap.h"

// Keeps the two counts that decide whether the server may unload, and makes the class factories
// that change them. ServerGetClassObject finds the class in the caller's table and returns a
// factory pointing at that entry; the factory's CreateInstance counts an object before making it
// and hands it ServerObjectDestroyed to undo the count. LockServer moves the other count, and
// ServerCanUnloadNow reads both.
ULONG g_nObjectCount = 0;
ULONG g_nLockCount = 0;

namespace {

HMODULE g_module = nullptr;

class ClassFactory final : public IClassFactory, public HeapObject {
  public:
    explicit ClassFactory(const ServerClass* cls) : m_pClass(cls) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --m_nRefs;
        if (r == 0) delete this;
        return r;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer && !(riid == IID_IUnknown)) return E_NOINTERFACE;
        // Counted from birth: the destruction callback lowers the count whether
        // the object is handed out or dropped because the request failed.
        ServerObjectCreated();
        IUnknown* object = m_pClass->make(outer, ServerObjectDestroyed);
        if (!object) {
            // Without an object there is no destructor to run the callback, so the count raised
            // above is taken back here.
            ServerObjectDestroyed();
            return E_OUTOFMEMORY;
        }
        // make returns the object with count 0, so this temporary reference keeps it alive during
        // the calls below. On success the count goes 1, 2, then 1 for the caller; a refused
        // interface takes it from 1 to 0, and Release destroys the object.
        object->AddRef();
        HRESULT hr = object->QueryInterface(riid, out);
        if (SUCCEEDED(hr) && m_pClass->created) m_pClass->created(object);
        object->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++g_nLockCount;
        else if (g_nLockCount)
            --g_nLockCount;
        return S_OK;
    }

  private:
    // Borrowed from the caller's table, which must outlive the factory.
    const ServerClass* m_pClass;
    ULONG m_nRefs = 0;
};

} // namespace

void ServerObjectCreated() {
    ++g_nObjectCount;
}
void ServerObjectDestroyed() {
    // The test for 0 keeps the unsigned count from wrapping to a huge value.
    if (g_nObjectCount) --g_nObjectCount;
}
HRESULT ServerCanUnloadNow() {
    return g_nObjectCount == 0 && g_nLockCount == 0 ? S_OK : S_FALSE;
}

HMODULE ServerModule() {
    if (!g_module)
        g_module = platform::module_of_address(reinterpret_cast<const void*>(&ServerModule));
    return g_module;
}
void ServerSetModule(HMODULE module) {
    g_module = module;
}

IClassFactory* ServerNewClassFactory(const ServerClass* cls) {
    return new ClassFactory(cls);
}

HRESULT ServerGetClassObject(const ServerClass* classes, size_t count, REFCLSID clsid, REFIID riid,
                             void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(riid == IID_IUnknown) && !(riid == IID_IClassFactory)) return E_NOINTERFACE;
    for (size_t i = 0; i < count; ++i) {
        if (!(*classes[i].clsid == clsid)) continue;
        IClassFactory* f = ServerNewClassFactory(&classes[i]);
        if (!f) return E_OUTOFMEMORY;
        f->AddRef();
        *out = f;
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
