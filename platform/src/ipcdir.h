// The directory where processes of one desktop meet: the shared clipboard and
// the DDE service sockets live here. PLATFORM_IPC_DIR names it; otherwise it is
// /tmp/oc-ipc-<uid>. It is created (mode 0700) on first use.
#pragma once

#include <string>

namespace platform {
std::string ipc_dir();
}
