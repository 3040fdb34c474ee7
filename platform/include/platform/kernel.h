// Kernel services: files, directories, byte-range locks, errors, time, threads,
// mutexes and events, global memory.
//
// Contract, as the components expect it from Windows:
// - Paths accept '\' and '/' as separators; a drive prefix ("C:") is ignored.
// - Share modes hold between handles of this process and between processes: an
//   open that conflicts with another handle's access or share mode fails with
//   ERROR_SHARING_VIOLATION.
// - LockFile locks are exclusive per handle: a byte locked through one handle is
//   refused to every other handle, in this process or another
//   (ERROR_LOCK_VIOLATION). Locks are advisory for reads and writes.
// - Every failing call leaves a Windows error number for GetLastError.
#pragma once

#include "platform/types.h"

extern "C" {

// ---- errors -------------------------------------------------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SEEK 25L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_IO_DEVICE 1117L
#define WAIT_TIMEOUT 258L

OC_EXPORT DWORD WINAPI GetLastError(void);
OC_EXPORT void WINAPI SetLastError(DWORD code);

// ---- files --------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

OC_EXPORT HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                                    HANDLE templ);
OC_EXPORT BOOL WINAPI ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED ov);
OC_EXPORT BOOL WINAPI WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written,
                                LPOVERLAPPED ov);
OC_EXPORT DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method);
OC_EXPORT BOOL WINAPI SetEndOfFile(HANDLE h);
OC_EXPORT DWORD WINAPI GetFileSize(HANDLE h, LPDWORD sizeHigh);
OC_EXPORT BOOL WINAPI FlushFileBuffers(HANDLE h);
OC_EXPORT BOOL WINAPI LockFile(HANDLE h, DWORD offLow, DWORD offHigh, DWORD lenLow, DWORD lenHigh);
OC_EXPORT BOOL WINAPI UnlockFile(HANDLE h, DWORD offLow, DWORD offHigh, DWORD lenLow,
                                 DWORD lenHigh);
OC_EXPORT BOOL WINAPI CloseHandle(HANDLE h);
OC_EXPORT BOOL WINAPI DeleteFileA(LPCSTR path);
OC_EXPORT BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to);
OC_EXPORT BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
OC_EXPORT BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
OC_EXPORT BOOL WINAPI RemoveDirectoryA(LPCSTR path);
OC_EXPORT DWORD WINAPI GetFileAttributesA(LPCSTR path);
OC_EXPORT DWORD WINAPI GetTempPathA(DWORD size, LPSTR buf);
OC_EXPORT DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buf, LPSTR* filePart);
OC_EXPORT DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buf);

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

// Wildcards ('*', '?') are allowed in the last component and match ignoring case.
OC_EXPORT HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
OC_EXPORT BOOL WINAPI FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data);
OC_EXPORT BOOL WINAPI FindClose(HANDLE h);

// ---- time, threads ------------------------------------------------------
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

OC_EXPORT void WINAPI GetLocalTime(SYSTEMTIME* st);
OC_EXPORT void WINAPI GetSystemTime(SYSTEMTIME* st);
OC_EXPORT DWORD WINAPI GetTickCount(void);
OC_EXPORT void WINAPI Sleep(DWORD ms);
OC_EXPORT DWORD WINAPI GetCurrentThreadId(void);
OC_EXPORT DWORD WINAPI GetCurrentProcessId(void);

// ---- synchronisation ----------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu

// Mutexes are recursive and owned by a thread, as on Windows. Names are not
// shared between processes here: a named object is found again by name within
// this process only.
OC_EXPORT HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
OC_EXPORT BOOL WINAPI ReleaseMutex(HANDLE h);
OC_EXPORT HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset,
                                     BOOL initialState, LPCSTR name);
OC_EXPORT BOOL WINAPI SetEvent(HANDLE h);
OC_EXPORT BOOL WINAPI ResetEvent(HANDLE h);
OC_EXPORT DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms);

// ---- global memory ------------------------------------------------------
typedef void* HGLOBAL;
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

OC_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT flags, size_t bytes);
OC_EXPORT HGLOBAL WINAPI GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags);
OC_EXPORT LPVOID WINAPI GlobalLock(HGLOBAL h);
OC_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL h);
OC_EXPORT size_t WINAPI GlobalSize(HGLOBAL h);
OC_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL h);

} // extern "C"

// ---- helpers of this platform (not Windows API) -----------------------------
#include <string>
namespace platform {
// The host path for a Windows-style path: separators become '/', a drive
// prefix is dropped. Exposed so tests and tools can reach the same files.
OC_EXPORT std::string host_path(const char* path);
// The Windows error number for a POSIX errno (used by every service here).
OC_EXPORT DWORD error_from_errno(int err);
} // namespace platform
