/*
 * Builds the directory path, treating an empty PLATFORM_IPC_DIR as unset, and calls mkdir each
 * time, which leaves an existing directory alone.
 */
#include "ipcdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string ipc_dir() {
    std::string dir;
    if (const char* env = std::getenv("PLATFORM_IPC_DIR"); env && *env)
        dir = env;
    else
        dir = "/tmp/oc-ipc-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

} // namespace platform
