// The toolbar server as a host sees it: registered and unregistered through
// its exports, found through the registry by CoCreateInstance, kept loaded by
// objects, preload objects and locks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/atom.h"
#include "platform/registry.h"
#include "toolbarcomp/toolbar.h"

namespace {

// Looks up an export by name and casts it to the wanted function type. The cast goes through void*
// because casting one function pointer type straight to an unrelated one draws compiler warnings.
// A missing export gives a null pointer, which SetUp checks for the two entry points it keeps;
// tests that call the result at once rely on the export being there.
template <class F> F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}
typedef HRESULT(STDMETHODCALLTYPE* Entry)();

// Name of the global atom that exists just while a preload object is alive. The last test looks it
// up before, during and after the life of such an object.
const char kPreloadAtom[] = "TYPreload-{9508ED70-9129-11CE-BC37-00805F9869E7}";

// Gives each test its own temporary directory, registry file and loaded module, so that no test
// sees keys written by another.
class ToolbarServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tbserverXXXXXX";
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        dir_ = mkdtemp(tmpl);
        // Set before the server is loaded and kept in the environment, so that child processes,
        // the forked one and regsvr alike, inherit it and work on the same registry file.
        setenv("PLATFORM_REGISTRY", (dir_ + "/registry.dat").c_str(), 1);
        module_ = LoadLibraryA("toolbarcomp.dll");
        ASSERT_NE(nullptr, module_);
        char path[4096];
        GetModuleFileNameA(module_, path, sizeof path);
        windowsPath_ = path;
        // The registration test expects the module's path with backslashes, so slashes are turned
        // round here once and the result is compared as it stands.
        for (auto& c : windowsPath_)
            if (c == '/') c = '\\';
        canUnload_ = proc<Entry>(module_, "DllCanUnloadNow");
        getClassObject_ = proc<LPFNGETCLASSOBJECT>(module_, "DllGetClassObject");
        ASSERT_TRUE(canUnload_ && getClassObject_);
    }
    void TearDown() override {
        // Every test ends with this check, so an object or lock that a test forgets to release
        // shows up as a failure here, before the module is freed.
        EXPECT_EQ(S_OK, canUnload_());
        FreeLibrary(module_);
        unsetenv("PLATFORM_REGISTRY");
        std::system(("rm -rf " + dir_).c_str());
    }
    // Joins the dumps of three root keys in a fixed order, so that a whole registry can be
    // compared as one string. With nothing stored it is just the three bracketed root names, one
    // per line.
    static std::string registry() {
        return platform::registry_dump(HKEY_CLASSES_ROOT, nullptr) +
               platform::registry_dump(HKEY_CURRENT_USER, nullptr) +
               platform::registry_dump(HKEY_LOCAL_MACHINE, nullptr);
    }
    std::string dir_, windowsPath_;
    HMODULE module_ = nullptr;
    Entry canUnload_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
};

TEST_F(ToolbarServerTest, RegistrationWritesExactlyTheScriptAndTheModule) {
    ASSERT_EQ(S_OK, proc<Entry>(module_, "DllRegisterServer")());
    // The comparison is exact, letter case included: the value under TYObjectContext\CLSID has a
    // lower-case f in "AAf5" while the key names have "AAF5". The two bare root lines at the end
    // prove that nothing was written to the user or machine roots.
    EXPECT_EQ("[HKEY_CLASSES_ROOT]\n"
              "[HKEY_CLASSES_ROOT\\CLSID]\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{702F98C0-AAF5-11CE-8311-00608C86D1E7}]\n"
              "  @ = REG_SZ \"TYTOOLBAR\"\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{702F98C0-AAF5-11CE-8311-00608C86D1E7}\\InProcServer32]\n"
              "  @ = REG_SZ \"" +
                  windowsPath_ +
                  "\"\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\{702F98C0-AAF5-11CE-8311-00608C86D1E7}\\ProgID]\n"
                  "  @ = REG_SZ \"TYToolbar\"\n"
                  "[HKEY_CLASSES_ROOT\\TYObjectContext]\n"
                  "  @ = REG_SZ \"Tessary Toolbar\"\n"
                  "[HKEY_CLASSES_ROOT\\TYObjectContext\\CLSID]\n"
                  "  @ = REG_SZ \"{702F98C0-AAf5-11CE-8311-00608C86D1E7}\"\n"
                  "[HKEY_CURRENT_USER]\n"
                  "[HKEY_LOCAL_MACHINE]\n",
              registry());
}

TEST_F(ToolbarServerTest, UnregistrationRemovesOnlyWhatIsLeftEmpty) {
    const std::string empty = registry();
    ASSERT_EQ(S_OK, proc<Entry>(module_, "DllRegisterServer")());
    ASSERT_EQ(S_OK, proc<Entry>(module_, "DllUnregisterServer")());
    // The CLSID key was created by the registration and became empty again, so it has to go too,
    // not just the server's own subkey.
    EXPECT_EQ("[HKEY_CLASSES_ROOT]\n[HKEY_CURRENT_USER]\n[HKEY_LOCAL_MACHINE]\n", registry());

    // With neighbours: another class under CLSID and a value of someone else's
    // in the program identifier's key survive.
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT,
                                           "CLSID\\{00000000-1111-2222-3333-444444444444}", &k));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, "TYObjectContext", &k));
    // The size 2 counts the terminating zero of "x", as REG_SZ data should.
    RegSetValueExA(k, "Foreign", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(k);
    const std::string before = registry();
    ASSERT_EQ(S_OK, proc<Entry>(module_, "DllRegisterServer")());
    // Registration adds a default value and a CLSID subkey to the foreign TYObjectContext key, and
    // unregistration must take back both while the Foreign value keeps the key itself alive.
    ASSERT_EQ(S_OK, proc<Entry>(module_, "DllUnregisterServer")());
    EXPECT_EQ(before, registry());
    // Guards the comparison above: had the neighbours not been written, it would only repeat the
    // empty case.
    EXPECT_NE(empty, before);
}

TEST_F(ToolbarServerTest, RegistrationFailureIsAFailureResult) {
    // Replaces the registry file with text that is no registry, so that opening a key fails inside
    // the server.
    FILE* f = fopen((dir_ + "/registry.dat").c_str(), "wb");
    fputs("damaged", f);
    fclose(f);
    HRESULT hr = proc<Entry>(module_, "DllRegisterServer")();
    // 1011 is 0x3F3; with facility 7 (Win32) and the failure bit on top it becomes 0x800703F3. A
    // bare 1011 returned as an HRESULT would count as success.
    EXPECT_EQ(HRESULT(0x800703F3), hr); // key not opened (1011), as a failure
    EXPECT_TRUE(FAILED(hr));
}

TEST_F(ToolbarServerTest, CoCreateInstanceFindsTheServerThroughTheRegistry) {
    // Registered by another process; this one only reads the registry file.
    pid_t pid = fork();
    if (pid == 0) {
        HMODULE m = LoadLibraryA("toolbarcomp.dll");
        // _exit leaves the child at once. Returning from the test body would run TearDown in the
        // child too and delete the directory the parent still needs.
        _exit(m && proc<Entry>(m, "DllRegisterServer")() == S_OK ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    IQLToolbar* bar = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TYToolbar, nullptr, CLSCTX_INPROC_SERVER, IID_IQLToolbar,
                                     reinterpret_cast<void**>(&bar)));
    IQLToolbarGroup* group = nullptr;
    ASSERT_EQ(S_OK, bar->QueryInterface(IID_IQLToolbarGroup, reinterpret_cast<void**>(&group)));
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    bar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    group->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    // COM requires that a query for IUnknown gives the same pointer whichever interface of the
    // object is asked.
    EXPECT_EQ(a, b); // one identity
    EXPECT_EQ(S_FALSE, canUnload_());
    for (IUnknown* u : {static_cast<IUnknown*>(group), a, b})
        u->Release();
    // Four references were taken: one by the creation and three by queries. The loop gave back
    // three, so this one must be the last and return 0.
    EXPECT_EQ(0u, bar->Release());
    EXPECT_EQ(S_OK, canUnload_());

    // Inside an aggregate: only IUnknown may be asked for, and the object's
    // interfaces answer for the outer object.
    struct Outer final : IUnknown {
        // Outer lives on the stack and counts nothing: AddRef and Release return the fixed values
        // 2 and 1, which makes calls delegated to it easy to recognise. Its QueryInterface counts
        // the call and passes it to the inner object's own IUnknown.
        IUnknown* inner = nullptr;
        int queries = 0;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            ++queries;
            return inner->QueryInterface(riid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_TYToolbar, &outer, CLSCTX_INPROC_SERVER,
                                              IID_IQLToolbar, &out));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TYToolbar, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&outer.inner)));
    IQLToolbar* inner = nullptr;
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IQLToolbar, reinterpret_cast<void**>(&inner)));
    // Asking the inner IUnknown directly must not go through the outer object, so the counter is
    // still 0. The same query through the toolbar interface below is delegated and raises it to 1.
    EXPECT_EQ(0, outer.queries);
    EXPECT_EQ(S_OK, inner->QueryInterface(IID_IQLToolbarGroup, &out)); // delegated
    EXPECT_EQ(1, outer.queries);
    EXPECT_EQ(2u, inner->AddRef()); // the outer object's count
    EXPECT_EQ(S_FALSE, canUnload_());
    // The interface pointers fetched above count on the outer object, so the inner IUnknown holds
    // just the reference from its creation and the first Release destroys the object.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(S_OK, canUnload_());
}

TEST_F(ToolbarServerTest, PreloadObjectsAndLocksKeepTheServerLoaded) {
    IUnknown* preload = nullptr;
    ASSERT_EQ(0, GlobalFindAtomA(kPreloadAtom));
    // The class id doubles as the interface id here, and what comes back is the preload object
    // itself, not a class factory.
    ASSERT_EQ(S_OK, getClassObject_(CLSID_TYPreload, CLSID_TYPreload,
                                    reinterpret_cast<void**>(&preload)));
    EXPECT_NE(0, GlobalFindAtomA(kPreloadAtom));
    EXPECT_EQ(S_FALSE, canUnload_());
    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, preload->QueryInterface(IID_IQLToolbar, &out));
    EXPECT_EQ(0u, preload->Release());
    EXPECT_EQ(0, GlobalFindAtomA(kPreloadAtom));
    EXPECT_EQ(S_OK, canUnload_());

    IClassFactory* f = nullptr;
    ASSERT_EQ(S_OK,
              getClassObject_(CLSID_TYToolbar, IID_IClassFactory, reinterpret_cast<void**>(&f)));
    f->LockServer(TRUE);
    EXPECT_EQ(S_FALSE, canUnload_());
    f->LockServer(FALSE);
    // The factory f is still held at this point, so a factory reference alone does not keep the
    // server loaded; the lock did.
    EXPECT_EQ(S_OK, canUnload_());
    f->Release();

    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject_(other, IID_IClassFactory, &out));
    EXPECT_EQ(E_NOINTERFACE, getClassObject_(CLSID_TYToolbar, IID_IQLToolbar, &out));
    // out was null from the start, so this shows that none of the refused calls stored a pointer
    // in it.
    EXPECT_EQ(nullptr, out);
}

// The registering tool, run as its own process over the same registry file.
TEST_F(ToolbarServerTest, RegsvrRegistersShowsAndUnregisters) {
    // Runs the tool through the shell with its error output merged into the text, and returns its
    // exit code, or -1 when it did not exit normally. The path is relative, so the tests must be
    // started from the directory that holds regsvr.
    auto run = [](const std::string& args, std::string* out = nullptr) {
        FILE* p = popen(("./regsvr " + args + " 2>&1").c_str(), "r");
        std::string text;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        int st = pclose(p);
        if (out) *out = text;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    std::string out;
    ASSERT_EQ(0, run("toolbarcomp.dll", &out)) << out;
    EXPECT_EQ("regsvr: DllRegisterServer in toolbarcomp.dll succeeded\n", out);
    ASSERT_EQ(0, run("--show 'HKEY_CLASSES_ROOT\\TYObjectContext'", &out));
    EXPECT_EQ("[HKEY_CLASSES_ROOT\\TYObjectContext]\n"
              "  @ = REG_SZ \"Tessary Toolbar\"\n"
              "[HKEY_CLASSES_ROOT\\TYObjectContext\\CLSID]\n"
              "  @ = REG_SZ \"{702F98C0-AAf5-11CE-8311-00608C86D1E7}\"\n",
              out);
    // The registration was written by the tool's process, and this process must find it through
    // the shared file.
    IUnknown* obj = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TYToolbar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&obj)));
    obj->Release();
    ASSERT_EQ(0, run("/u toolbarcomp.dll", &out)) << out;
    // Each kind of failure has its own exit code: 1 for a key that is gone, 2 for an unknown root
    // key or option, and 3 and 4 for two libraries that could not be registered for different
    // reasons.
    EXPECT_EQ(1, run("--show 'HKEY_CLASSES_ROOT\\TYObjectContext'"));
    EXPECT_EQ(3, run("nosuchserver.dll"));
    EXPECT_EQ(4, run("serverfixture.dll"));
    EXPECT_EQ(2, run("--show HKEY_NOWHERE"));
    EXPECT_EQ(2, run("/x a b"));
}

} // namespace
