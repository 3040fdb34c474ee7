// Directory search with Windows wildcards, matching names ignoring case.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "internal.h"

namespace platform {
namespace {

// Runs a directory search that stays open between calls. FindFirstFileA splits the path into a
// directory and a pattern, opens the directory and reports the first match; FindNextFileA
// continues on the same DIR stream, so the position is kept in the FindObject. Both leave the
// filtering and the filling of the caller's record to next_match. The object is itself the HANDLE
// and owns the stream, which its destructor closes.
struct FindObject : KObject {
    DIR* dir = nullptr;
    std::string directory;
    std::string pattern;
    FindObject() : KObject(ObjKind::Find) {}
    ~FindObject() override {
        if (dir) ::closedir(dir);
    }
};

bool next_match(FindObject* f, WIN32_FIND_DATAA* data) {
    while (dirent* e = ::readdir(f->dir)) {
        // FNM_PERIOD stops a wildcard from matching a leading dot, so "*" passes over "." and
        // "..". The second test lets "*.*" also accept names without a dot, such as "README".
        if (::fnmatch(f->pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0 &&
            !(f->pattern == "*.*" && e->d_name[0] != '.'))
            continue;
        if (std::strlen(e->d_name) >= MAX_PATH) continue;
        std::memset(data, 0, sizeof *data);
        std::string full = f->directory + "/" + e->d_name;
        struct stat st {};
        // An entry whose stat fails, such as a dangling link, is still reported, with attributes,
        // size and times left zero.
        if (::stat(full.c_str(), &st) == 0) {
            data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            data->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
            data->nFileSizeLow = DWORD(uint64_t(st.st_size));
            // FILETIME counts 100 ns steps from 1601.
            uint64_t ft = (uint64_t(st.st_mtime) + 11644473600ull) * 10000000ull;
            data->ftLastWriteTime = {DWORD(ft), DWORD(ft >> 32)};
            data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime;
        }
        std::strcpy(data->cFileName, e->d_name);
        return true;
    }
    return false;
}

} // namespace
} // namespace platform

using namespace platform;

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = host_path(pattern);
    auto slash = p.find_last_of('/');
    auto* f = new FindObject;
    f->directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    f->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
    f->dir = ::opendir(f->directory.c_str());
    if (!f->dir) {
        delete f;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!next_match(f, data)) {
        delete f;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return f;
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data) {
    auto* f = static_cast<FindObject*>(object_of(h, ObjKind::Find));
    if (!f) return FALSE;
    if (!data) return fail(ERROR_INVALID_PARAMETER);
    if (!next_match(f, data)) return fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE h) {
    auto* f = static_cast<FindObject*>(object_of(h, ObjKind::Find));
    if (!f) return FALSE;
    delete f;
    return TRUE;
}
