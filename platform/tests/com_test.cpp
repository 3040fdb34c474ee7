// COM services: GUID text, the class table behind CoCreateInstance, classes
// looked up in the registry, the task allocator, global atoms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/atom.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

// Tests that drive the COM calls with two small hand-written objects: a factory on the test's
// stack and the heap objects it makes. Registering lends the factory to the class table,
// CoCreateInstance reaches it through the class id, and revoking the cookie gives the reference
// back. The counts kept in the objects show whether references balance. A class that was never
// registered is looked up in the registry instead, and the remaining tests call the task allocator
// and the global atoms directly.
const CLSID kClass = {0x702F98C0, 0xAAF5, 0x11CE, {0x83, 0x11, 0x00, 0x60, 0x8C, 0x86, 0xD1, 0xE7}};
const IID kThing = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(GuidText, RoundTripsAndRefusesMalformedText) {
    EXPECT_EQ("{702F98C0-AAF5-11CE-8311-00608C86D1E7}", platform::guid_to_string(kClass));
    GUID g{};
    ASSERT_TRUE(platform::guid_from_string("{702f98c0-aaf5-11ce-8311-00608c86d1e7}", &g));
    EXPECT_TRUE(IsEqualGUID(kClass, g));

    OLECHAR wide[39];
    // The braced text has 38 characters, so a buffer of 38 has no room for the terminator and
    // gives 0. With 39 it fits, and the result counts the terminator.
    EXPECT_EQ(0, StringFromGUID2(kClass, wide, 38));
    ASSERT_EQ(39, StringFromGUID2(kClass, wide, 39));
    CLSID back{};
    ASSERT_EQ(S_OK, CLSIDFromString(wide, &back));
    EXPECT_TRUE(back == kClass);

    // Each entry breaks one rule: nothing at all, no braces, no closing brace, text after the
    // closing brace, a missing dash, and a G among the hex digits.
    for (const char* bad :
         {"", "702F98C0-AAF5-11CE-8311-00608C86D1E7", "{702F98C0-AAF5-11CE-8311-00608C86D1E7",
          "{702F98C0-AAF5-11CE-8311-00608C86D1E7}x", "{702F98C0-AAF5-11CE-831100608C86D1E7}",
          "{702F98C0-AAF5-11CE-8311-00608C86D1EG}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::guid_from_string(bad, &g));
    }
}

// A class object counting what it made.
struct Thing final : IUnknown {
    // Starts at zero because the QueryInterface made in Factory::CreateInstance takes the first
    // reference, which then belongs to the caller.
    ULONG refs = 0;
    IUnknown* outer = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == kThing) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is copied first, since refs no longer exists once the object has deleted
        // itself.
        ULONG r = --refs;
        if (!r) delete this;
        return r;
    }
};

// Unlike Thing it never deletes itself: the test keeps it on the stack and still reads refs after
// the count has dropped to zero.
struct Factory final : IClassFactory {
    ULONG refs = 0;
    IUnknown* lastOuter = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        lastOuter = outer;
        auto* t = new Thing;
        t->outer = outer;
        HRESULT hr = t->QueryInterface(riid, out);
        // A failed query took no reference, so refs is still 0. Release would wrap the unsigned
        // count to a huge value and leave the object alive, hence the plain delete.
        if (FAILED(hr)) delete t;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(ClassTable, CreatesFromRegisteredClassObjectsUntilRevoked) {
    Factory f;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(kClass, &f, CLSCTX_INPROC_SERVER, 0, &cookie));
    // The one reference is the class table's own, held until the cookie is revoked.
    EXPECT_EQ(1u, f.refs);
    IUnknown* obj = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kThing,
                                     reinterpret_cast<void**>(&obj)));
    ASSERT_NE(nullptr, obj);
    obj->Release();
    Thing outer;
    // The outer object lives on the stack. Starting at one keeps a balanced AddRef and Release
    // pair from reaching zero and deleting it.
    outer.refs = 1;
    ASSERT_EQ(S_OK, CoCreateInstance(kClass, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&obj)));
    EXPECT_EQ(&outer, f.lastOuter);
    obj->Release();
    EXPECT_EQ(1u, f.refs); // the factory was released after use
    ASSERT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_EQ(0u, f.refs);
    EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(cookie));
}

TEST(ClassTable, RegistryLookupFailuresHaveTheirOwnResults) {
    unsetenv("PLATFORM_REGISTRY");
    const CLSID missing = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // A non-null start value, so the check below proves that a failed call clears the pointer.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &obj));
    EXPECT_EQ(nullptr, obj);

    std::string key = "CLSID\\" + platform::guid_to_string(missing) + "\\InProcServer32";
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k));
    const char lib[] = "\\nowhere\\libnosuchserver.so";
    // The size from sizeof includes the terminating zero, which belongs to REG_SZ data.
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lib), sizeof lib);
    RegCloseKey(k);
    EXPECT_EQ(CO_E_DLLNOTFOUND,
              CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &obj));
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
}

TEST(TaskAllocator, AllocatesReallocatesAndFrees) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(10));
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "123456789", 10);
    p = static_cast<char*>(CoTaskMemRealloc(p, 1000));
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("123456789", p);
    IMalloc* m = nullptr;
    ASSERT_EQ(S_OK, CoGetMalloc(1, &m));
    // The block came from CoTaskMemAlloc, so IMalloc must work on the same heap. A block may be
    // larger than requested, hence at least 1000.
    EXPECT_GE(m->GetSize(p), 1000u);
    m->Free(p);
    CoTaskMemFree(nullptr);
}

TEST(GlobalAtoms, CountReferencesAndCompareIgnoringCase) {
    ATOM a = GlobalAddAtomA("TYPreload-{Test}");
    ASSERT_GE(a, 0xC000);
    EXPECT_EQ(a, GlobalAddAtomA("typreload-{test}"));
    EXPECT_EQ(a, GlobalFindAtomA("TYPRELOAD-{TEST}"));
    char name[64];
    // The result leaves out the terminator, and the text keeps the spelling of the first add, not
    // that of the later lower-case one.
    EXPECT_EQ(16u, GlobalGetAtomNameA(a, name, sizeof name));
    EXPECT_STREQ("TYPreload-{Test}", name);
    // Two adds left two references. Zero means success here; a failed delete hands the atom back.
    EXPECT_EQ(0, GlobalDeleteAtom(a));
    EXPECT_EQ(a, GlobalFindAtomA("TYPreload-{Test}")); // one reference left
    EXPECT_EQ(0, GlobalDeleteAtom(a));
    EXPECT_EQ(0, GlobalFindAtomA("TYPreload-{Test}"));
    EXPECT_EQ(a, GlobalDeleteAtom(a)); // already gone

    EXPECT_EQ(123, GlobalAddAtomA("#123"));
    EXPECT_EQ(0, GlobalAddAtomA("#49152")); // integer atoms stop below 0xC000
    EXPECT_EQ(0, GlobalAddAtomA(""));
    EXPECT_EQ(0u, GlobalGetAtomNameA(0xFFFF, name, sizeof name));
}

} // namespace
