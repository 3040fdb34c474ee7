// The server frame: class factory rules and the counts behind DllCanUnloadNow.
#include <gtest/gtest.h>

#include "server/frame.h"
#include "server/heap.h"

namespace {

// Takes a small test class through the frame, from the class table to a factory, an object and its
// release, and checks the unload answer along the way. The frame's counts are global and carry
// over between tests, so each test gives back the objects and locks it takes and leaves both
// counts at 0.
const CLSID kClass = {0x33333333, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const IID kFace = {0x44444444, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
bool g_failMake = false;
int g_created = 0;

// An aggregatable object: its own unknown answers IUnknown and kFace.
struct Object final : IUnknown, HeapObject {
    // Starts at 0 because the factory takes the first reference after make returns.
    ULONG refs = 0;
    IUnknown* outer;
    DestroyCallback onDestroy;
    Object(IUnknown* o, DestroyCallback d) : outer(o), onDestroy(d) {}
    // Lowers the frame's object count for objects made by a factory. The callback is called
    // without a null check, so one must be given.
    ~Object() { onDestroy(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == kFace) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --refs;
        if (!r) delete this;
        return r;
    }
};

IUnknown* make(IUnknown* outer, DestroyCallback d) {
    // Returning null plays the part of a failed allocation.
    return g_failMake ? nullptr : new Object(outer, d);
}
void created(IUnknown*) {
    ++g_created;
}
const ServerClass kClasses[] = {{&kClass, make, created}};

IClassFactory* factory() {
    IClassFactory* f = nullptr;
    // The factory comes back with one reference, which the calling test must release.
    EXPECT_EQ(S_OK, ServerGetClassObject(kClasses, 1, kClass, IID_IClassFactory,
                                         reinterpret_cast<void**>(&f)));
    return f;
}

TEST(ServerFrame, ObjectsAndLocksKeepTheServerLoaded) {
    ASSERT_EQ(S_OK, ServerCanUnloadNow());
    IClassFactory* f = factory();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(S_OK, ServerCanUnloadNow()); // a factory alone does not count

    IUnknown* a = nullptr;
    ASSERT_EQ(S_OK, f->CreateInstance(nullptr, kFace, reinterpret_cast<void**>(&a)));
    EXPECT_EQ(1, g_created);
    EXPECT_EQ(S_FALSE, ServerCanUnloadNow());
    EXPECT_EQ(S_OK, f->LockServer(TRUE));
    // The object is gone after this, so the lock alone must keep the server loaded.
    a->Release();
    EXPECT_EQ(S_FALSE, ServerCanUnloadNow());
    EXPECT_EQ(S_OK, f->LockServer(FALSE));
    EXPECT_EQ(S_OK, ServerCanUnloadNow());
    EXPECT_EQ(0u, f->Release());
}

TEST(ServerFrame, CreateInstanceRulesAndFailuresLeaveNothingCounted) {
    IClassFactory* f = factory();
    // This object lives on the stack, so its count must not fall to 0 through Release, which would
    // delete it. Its callback does nothing because the frame never counted it.
    Object outer(nullptr, [] {});
    void* out = &outer;
    // An outer unknown with an interface other than IUnknown is refused before make runs, so
    // nothing is counted.
    EXPECT_EQ(E_NOINTERFACE, f->CreateInstance(&outer, kFace, &out));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(S_OK, f->CreateInstance(&outer, IID_IUnknown, &out));
    // The pointer was returned as IUnknown, so it is cast back through that type before Object.
    EXPECT_EQ(&outer, static_cast<Object*>(static_cast<IUnknown*>(out))->outer);
    static_cast<IUnknown*>(out)->Release();

    const IID other = {9, 9, 9, {9}};
    out = &outer;
    // The object is made and counted first; its QueryInterface then refuses, and the factory's
    // Release destroys it.
    EXPECT_EQ(E_NOINTERFACE, f->CreateInstance(nullptr, other, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, ServerCanUnloadNow()); // the refused object was destroyed and uncounted

    g_failMake = true;
    // No object exists on this path, so the factory itself must take the count back, as the check
    // below confirms.
    EXPECT_EQ(E_OUTOFMEMORY, f->CreateInstance(nullptr, kFace, &out));
    g_failMake = false;
    EXPECT_EQ(S_OK, ServerCanUnloadNow());
    f->Release();
}

TEST(ServerFrame, ClassObjectRequests) {
    void* out = reinterpret_cast<void*>(1);
    // The interface is checked before the class, so even a known class is refused here.
    EXPECT_EQ(E_NOINTERFACE, ServerGetClassObject(kClasses, 1, kClass, kFace, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              ServerGetClassObject(kClasses, 1, kFace, IID_IUnknown, &out));
    // The factory is the next allocation from the heap layer, so this failure hits it and not the
    // lookup.
    MemInjectFailure(0);
    EXPECT_EQ(E_OUTOFMEMORY, ServerGetClassObject(kClasses, 1, kClass, IID_IUnknown, &out));
    IUnknown* f = nullptr;
    ASSERT_EQ(S_OK, ServerGetClassObject(kClasses, 1, kClass, IID_IUnknown,
                                         reinterpret_cast<void**>(&f)));
    IClassFactory* cf = nullptr;
    // Both pointers lead to one factory, now with 2 references; the two releases at the end take
    // it to 1 and then 0.
    ASSERT_EQ(S_OK, f->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)));
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(kFace, &out));
    EXPECT_EQ(nullptr, out);
    cf->Release();
    EXPECT_EQ(0u, f->Release());
}

} // namespace
