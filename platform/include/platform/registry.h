// The registry: a tree of keys holding named values, reached through the ANSI
// registry functions with their Windows results.
//
// Contract:
// - Seven predefined roots (HKEY_CLASSES_ROOT ... HKEY_DYN_DATA), each its own tree.
//   Key and value names compare ignoring case and keep the case they were created with.
// - When the environment variable PLATFORM_REGISTRY names a file, every call reads
//   the tree from that file and every change writes it back, under an exclusive
//   lock on "<file>.lock", by writing "<file>.tmp", flushing it and renaming it over
//   the file: two processes never lose each other's changes and a crash while saving
//   leaves the old or the new file, never a mix. Unset: one tree in memory per process.
// - A damaged file is never overwritten: calls fail with ERROR_BADDB until it is
//   repaired or removed.
// - An open key is a path; a key deleted while open gives ERROR_KEY_DELETED.
// - RegDeleteKeyA refuses a key that has sub-keys (ERROR_ACCESS_DENIED).
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(int32_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(int32_t)0x80000002)
#define HKEY_USERS ((HKEY)(intptr_t)(int32_t)0x80000003)
#define HKEY_PERFORMANCE_DATA ((HKEY)(intptr_t)(int32_t)0x80000004)
#define HKEY_CURRENT_CONFIG ((HKEY)(intptr_t)(int32_t)0x80000005)
#define HKEY_DYN_DATA ((HKEY)(intptr_t)(int32_t)0x80000006)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define ERROR_MORE_DATA 234L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L

extern "C" {
OC_EXPORT LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                      DWORD options, REGSAM sam, void* security, PHKEY result,
                                      LPDWORD disposition);
OC_EXPORT LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
OC_EXPORT LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam,
                                    PHKEY result);
OC_EXPORT LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
OC_EXPORT LONG WINAPI RegCloseKey(HKEY key);
OC_EXPORT LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                     const BYTE* data, DWORD size);
OC_EXPORT LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                       BYTE* data, LPDWORD size);
OC_EXPORT LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name);
OC_EXPORT LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
OC_EXPORT LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                    LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                    void* lastWrite);
OC_EXPORT LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                    LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size);
OC_EXPORT LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize,
                                       LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                                       LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                                       LPDWORD maxValueLen, LPDWORD securityDescriptor,
                                       void* lastWrite);
}

#include <string>
namespace platform {
// The tree below a root or an open key as text, one key per line ("[path]")
// followed by its values ("name" = type: value); for people and the regsvr tool.
OC_EXPORT std::string registry_dump(HKEY key, const char* subKey);
// The root handle for a root name such as "HKEY_CLASSES_ROOT" (ignoring case), or null.
OC_EXPORT HKEY registry_root(const char* name);
} // namespace platform
