// Resources compiled into a library: string tables, RCDATA, bitmaps, icon
// groups and typed data such as registration scripts, found by module, type,
// name and language as with the Windows resource calls.
//
// A library's resources come from a manifest turned into a C++ table at build
// time (cmake function oc_add_resources, generator platform/rc/ocrc.cpp). The
// table registers itself when the library is loaded and unregisters when it is
// unloaded; lookups match a table to a module by the object that holds it.
// Names: an integer id, "#n" for the id n, or a text compared ignoring case.
// FindResourceA prefers the neutral language, then 1033, then any.
// A resource handle (HGLOBAL from LoadResource) is the data's address; the data
// is read-only and lives as long as the module.
#pragma once

#include "platform/kernel.h"
#include "platform/module.h"

typedef struct HRSRC__* HRSRC;

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

extern "C" {
OC_EXPORT HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
OC_EXPORT HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
OC_EXPORT HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC res);
OC_EXPORT LPVOID WINAPI LockResource(HGLOBAL res);
OC_EXPORT DWORD WINAPI SizeofResource(HMODULE module, HRSRC res);
OC_EXPORT BOOL WINAPI FreeResource(HGLOBAL res);
// The string with the id from the module's string table, in the ANSI code page;
// returns its length (0 when there is none).
OC_EXPORT int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buf, int size);
}

namespace platform {
struct ResourceEntry {
    WORD typeId;          // 0 when the type has a name
    const char* typeName; // upper case, or null
    WORD nameId;          // 0 when the resource has a name
    const char* name;     // upper case, or null
    WORD language;
    const unsigned char* data;
    DWORD size;
};
struct ResourceTable {
    const ResourceEntry* entries;
    size_t count;
};
OC_EXPORT void register_resources(const ResourceTable* table);
OC_EXPORT void unregister_resources(const ResourceTable* table);
} // namespace platform
