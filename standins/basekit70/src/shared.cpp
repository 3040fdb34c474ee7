// The shared-files folder and the cancel request (see shared.h).
#include "basekit70/shared.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Finds the folder of the shared files and keeps one process-wide cancel flag. The folder comes
// from the environment, or else from the directory of the module that holds this code. The flag is
// atomic, so one thread may set it while another polls.
std::atomic<bool> g_cancel{false};

std::string own_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&WutlGetSharedFilesPath), &info) || !info.dli_fname)
        return ".";
    std::string f = info.dli_fname;
    auto slash = f.find_last_of('/');
    return slash == std::string::npos ? "." : f.substr(0, slash);
}
} // namespace

extern "C" UINT WINAPI WutlGetSharedFilesPath(INT folder, LPSTR buffer, UINT size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (folder != BASEKIT_FOLDER_SHARED) return 0;
    const char* env = std::getenv("OC_SHARED_FILES");
    std::string path = env && *env ? env : own_folder();
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    path += '\\';
    // The size includes the terminating zero: "/opt/suite/shared\" has 18 characters and needs 19
    // bytes. With less, the caller gets 0 and the empty string set above.
    if (path.size() + 1 > size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return UINT(path.size());
}

extern "C" BOOL WINAPI WshxCheckCancel(void) { return g_cancel.load() ? TRUE : FALSE; }

extern "C" void WINAPI WshxSetCancel(BOOL requested) { g_cancel.store(requested != 0); }
