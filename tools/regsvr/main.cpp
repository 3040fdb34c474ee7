// regsvr: registers or unregisters an in-process COM server the way a
// registering tool does, and shows the registry.
//
//   regsvr LIBRARY          load it and call DllRegisterServer
//   regsvr /u LIBRARY       load it and call DllUnregisterServer
//   regsvr --show [KEY]     print the registry below KEY ("HKEY_...\sub\key"), or all of it
//
// The registry is the one named by PLATFORM_REGISTRY (in memory when unset, which
// is only useful with --show in the same run). Exit status: 0 success, 1 the
// entry point failed, 2 usage, 3 the library did not load, 4 it has no such entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                              "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                              "HKEY_DYN_DATA"};

int usage() {
    std::fprintf(stderr, "usage: regsvr [/u] LIBRARY\n       regsvr --show [KEY]\n");
    return 2;
}

int show(const char* key) {
    if (!key) {
        for (const char* root : kRoots)
            std::fputs(platform::registry_dump(platform::registry_root(root), nullptr).c_str(),
                       stdout);
        return 0;
    }
    std::string k = key;
    size_t slash = k.find('\\');
    HKEY root = platform::registry_root(k.substr(0, slash).c_str());
    if (!root) {
        std::fprintf(stderr, "regsvr: unknown root key in %s\n", key);
        return 2;
    }
    std::string text =
        platform::registry_dump(root, slash == std::string::npos ? nullptr : k.c_str() + slash + 1);
    if (text.empty()) {
        std::fprintf(stderr, "regsvr: no key %s\n", key);
        return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

int call(const char* library, bool unregister) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE m = LoadLibraryA(library);
    if (!m) {
        std::fprintf(stderr, "regsvr: cannot load %s\n", library);
        return 3;
    }
    auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(m, entry)));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", library, entry);
        FreeLibrary(m);
        return 4;
    }
    HRESULT hr = fn();
    FreeLibrary(m);
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed (0x%08X)\n", entry, library, unsigned(hr));
        return 1;
    }
    std::printf("regsvr: %s in %s succeeded\n", entry, library);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--show") == 0) return show(nullptr);
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0) return show(argv[2]);
    if (argc == 2 && argv[1][0] != '-' && argv[1][0] != '/') return call(argv[1], false);
    if (argc == 3 && (std::strcmp(argv[1], "/u") == 0 || std::strcmp(argv[1], "-u") == 0))
        return call(argv[2], true);
    return usage();
}
