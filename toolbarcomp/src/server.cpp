// The toolbar server's exports: class objects (the toolbar's factory and the
// preload object), unloading and self-registration.
#include "platform/atom.h"
#include "server/heap.h"
#include "server/regscript.h"
#include "toolbar_object.h"

namespace {

// Requests for a class object split in DllGetClassObject: the toolbar class goes through this
// table to the shared server code, while the preload class gets a new Preload object itself, with
// no factory between. A Preload counts as a live server object from constructor to destructor, and
// that count is kept by the same server code that DllCanUnloadNow asks. DllMain stores the module
// that the registration exports use later.
const ServerClass kClasses[] = {{&CLSID_TYToolbar, ToolbarMake, nullptr}};

// Keeps the server loaded and announces itself through a global atom while it lives.
class Preload final : public IUnknown, public HeapObject {
  public:
    Preload() {
        ServerObjectCreated();
        // Global atoms are reference counted, so with several Preload objects alive the name lasts
        // until the last of them has deleted its atom.
        m_atom = GlobalAddAtomA(("TYPreload-" + platform::guid_to_string(CLSID_TYPreload)).c_str());
    }
    ~Preload() {
        if (m_atom) GlobalDeleteAtom(m_atom);
        ServerObjectDestroyed();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == CLSID_TYPreload) {
            *out = static_cast<IUnknown*>(this);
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

  private:
    ULONG m_nRefs = 0;
    ATOM m_atom = 0;
};

} // namespace

extern "C" OC_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    ServerSetModule(instance);
    return TRUE;
}

extern "C" OC_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                 void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_TYPreload) {
        Preload* p = new Preload;
        if (!p) return E_OUTOFMEMORY;
        // The count starts at 0, so this reference keeps the object alive during the query. On
        // success it goes 1, 2 and back to 1, the caller's; if the interface is refused, Release
        // brings it to 0 and deletes the object.
        p->AddRef();
        HRESULT hr = p->QueryInterface(riid, out);
        p->Release();
        return hr;
    }
    // The 1 is the number of entries in kClasses and has to follow the table.
    return ServerGetClassObject(kClasses, 1, clsid, riid, out);
}

extern "C" OC_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return ServerCanUnloadNow();
}

extern "C" OC_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    return RegScriptResult(
        RegisterFromScript(ServerModule(), ServerModule(), CLSID_TYToolbar, REGSCRIPT_CLASSKEY));
}

extern "C" OC_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    return RegScriptResult(RegisterFromScript(ServerModule(), ServerModule(), CLSID_TYToolbar,
                                              REGSCRIPT_CLASSKEY | REGSCRIPT_UNREGISTER));
}
