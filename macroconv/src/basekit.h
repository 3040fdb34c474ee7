// The base library's item-store functions, taken by name when this library is
// loaded. Declared here as the engine sees them, not from the base library's
// own headers: the engine only knows the library's exported names.
#pragma once

#include "platform/types.h"

namespace mc {

typedef DWORD StoreHandle;
const WORD kNone = 0xFFFF;    // "no such entry" id
const WORD kSelectAll = 0x8402; // selector: all groups / a group's sections
const WORD kTypeText = 10;

struct BaseKit {
    StoreHandle(WINAPI* Open)(LPCSTR);
    WORD(WINAPI* Close)(StoreHandle);
    WORD(WINAPI* CloseNoSave)(StoreHandle);
    WORD(WINAPI* LocateGroup)(StoreHandle, LPCSTR);
    WORD(WINAPI* LocateSection)(StoreHandle, WORD, LPCSTR);
    WORD(WINAPI* LocateItem)(StoreHandle, WORD, WORD, LPCSTR);
    WORD(WINAPI* CreateGroup)(StoreHandle, LPCSTR);
    WORD(WINAPI* CreateSection)(StoreHandle, WORD, LPCSTR);
    WORD(WINAPI* CreateItem)(StoreHandle, WORD, WORD, LPCSTR);
    WORD(WINAPI* DeleteGroup)(StoreHandle, WORD);
    WORD(WINAPI* DeleteSection)(StoreHandle, WORD, WORD);
    WORD(WINAPI* DeleteItem)(StoreHandle, WORD, WORD, WORD);
    WORD(WINAPI* QueryItems)(StoreHandle, WORD, WORD, WORD*, WORD*);
    WORD(WINAPI* QueryItemName)(StoreHandle, WORD, WORD, WORD, LPSTR, WORD);
    WORD(WINAPI* Read)(StoreHandle, WORD, WORD, WORD, WORD, DWORD*, LPVOID);
    WORD(WINAPI* Write)(StoreHandle, WORD, WORD, WORD, WORD, DWORD, DWORD, LPCVOID);
};

// The loaded functions, or null when the base library could not be loaded (every
// export then reports failure).
const BaseKit* basekit();

} // namespace mc
