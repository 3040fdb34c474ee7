// The clipboard as files: <ipc>/clipboard/<format>, written whole and renamed
// into place; an advisory lock on <ipc>/clipboard.lock marks the open holder.
#include "platform/clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "ipcdir.h"

namespace {

// Shares clipboard data between processes through one file per format, while a file lock decides
// who may use it. A caller opens the clipboard, empties, sets or reads formats, then closes it;
// those middle calls fail unless this process holds the lock. Memory handles passed in or handed
// out are collected in g_owned and freed on close. The mutex guards g_lockFd and g_owned between
// threads, and the file lock works between processes.
std::mutex g_lock;
int g_lockFd = -1;            // held while this process has the clipboard open
std::vector<HGLOBAL> g_owned; // handles given to or read from the clipboard

// Creates the directory on demand; the mkdir result is ignored because the directory usually
// exists already.
std::string store_dir() {
    std::string d = platform::ipc_dir() + "/clipboard";
    ::mkdir(d.c_str(), 0700);
    return d;
}

std::string format_file(UINT format) {
    return store_dir() + "/" + std::to_string(format);
}

void free_owned() {
    for (HGLOBAL h : g_owned)
        GlobalFree(h);
    g_owned.clear();
}

} // namespace

using platform::fail;

extern "C" BOOL WINAPI OpenClipboard(HWND) {
    std::lock_guard<std::mutex> g(g_lock);
    // The open state belongs to the process, so a second open from another thread is refused too.
    if (g_lockFd >= 0) return fail(ERROR_ACCESS_DENIED);
    std::string path = platform::ipc_dir() + "/clipboard.lock";
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock after this process closed its own.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return platform::fail_errno(errno);
    // LOCK_NB makes the call fail at once instead of waiting for the other holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    g_lockFd = fd;
    return TRUE;
}

extern "C" BOOL WINAPI CloseClipboard(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_lockFd < 0) return fail(ERROR_CLIPBOARD_NOT_OPEN);
    // Handles from GetClipboardData die here, so callers must copy what they need before closing.
    free_owned();
    ::flock(g_lockFd, LOCK_UN);
    ::close(g_lockFd);
    g_lockFd = -1;
    return TRUE;
}

extern "C" BOOL WINAPI EmptyClipboard(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_lockFd < 0) return fail(ERROR_CLIPBOARD_NOT_OPEN);
    std::string dir = store_dir();
    WIN32_FIND_DATAA fd;
    std::string pattern = dir + "/*";
    HANDLE f = FindFirstFileA(pattern.c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            // Skips the "." and ".." entries.
            if (fd.cFileName[0] != '.') ::unlink((dir + "/" + fd.cFileName).c_str());
        } while (FindNextFileA(f, &fd));
        FindClose(f);
    }
    return TRUE;
}

extern "C" HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_lockFd < 0) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGLOBAL h = static_cast<HGLOBAL>(data);
    size_t n = GlobalSize(h);
    const char* p = static_cast<const char*>(GlobalLock(h));
    if (!p && n) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::string file = format_file(format);
    // Written under a temporary name first, so a reader sees either the old file or the new one
    // under the format's name.
    std::string tmp = file + ".tmp";
    bool ok;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(p, std::streamsize(n));
        ok = bool(out);
    }
    GlobalUnlock(h);
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        SetLastError(ERROR_HANDLE_DISK_FULL);
        return nullptr;
    }
    // Ownership passes only on success; after a failed call the handle is still the caller's to
    // free.
    g_owned.push_back(h);
    return data;
}

extern "C" HANDLE WINAPI GetClipboardData(UINT format) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_lockFd < 0) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    std::ifstream in(format_file(format), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file still gets a one-byte block, so there is memory to lock.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
    if (!h) return nullptr;
    char* p = static_cast<char*>(GlobalLock(h));
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    g_owned.push_back(h);
    return h;
}

// Needs no open clipboard: it only checks that the format's file exists.
extern "C" BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    struct stat st {};
    return ::stat(format_file(format).c_str(), &st) == 0;
}
