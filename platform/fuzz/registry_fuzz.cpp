// Fuzz target: the registry file. Any bytes in the file must give ERROR_BADDB or a
// usable tree, never a crash; a file refused as damaged must stay byte for byte
// as it was after a write attempt.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"

namespace {
std::string file_bytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/registry_fuzz_" + std::to_string(getpid()) + ".dat";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    setenv("PLATFORM_REGISTRY", path.c_str(), 1);
    const std::string before = file_bytes(path);
    HKEY k;
    LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k);
    if (rc == ERROR_SUCCESS) {
        char name[300];
        for (DWORD i = 0;; ++i) {
            DWORD n = sizeof name;
            if (RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
        }
        RegCloseKey(k);
    }
    platform::registry_dump(HKEY_LOCAL_MACHINE, nullptr);
    DWORD v = 1;
    HKEY c;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Fuzz", &c) == ERROR_SUCCESS) {
        RegSetValueExA(c, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegCloseKey(c);
    } else if (file_bytes(path) != before) {
        std::abort(); // a refused file was changed
    }
    unsetenv("PLATFORM_REGISTRY");
    std::remove(path.c_str());
    std::remove((path + ".lock").c_str());
    return 0;
}
