// Debugger output, breaks and process exit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/debug.h"

namespace {
// Sends debug text to stderr and keeps a copy in memory for debug_output to return, with g_lock
// guarding that copy.
std::mutex g_lock;
std::string g_output;
} // namespace

extern "C" void WINAPI OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    std::lock_guard<std::mutex> g(g_lock);
    // The copy lacks the prefix and newline that stderr gets.
    g_output += text;
    std::fprintf(stderr, "debug: %s\n", text);
}

extern "C" void WINAPI DebugBreak(void) {
    std::raise(SIGTRAP);
}

extern "C" void WINAPI ExitProcess(UINT code) {
    std::exit(int(code));
}

namespace platform {
std::string debug_output() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_output;
}
} // namespace platform
