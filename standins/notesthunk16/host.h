// The host program's view of the stand-in Notes: the functions with which it
// opens databases and notes (the handles it then puts in its documents),
// looked up by name in notesthunk16. load() is false when the library or one
// of the functions is missing.
#pragma once

#include <type_traits>

#include "platform/module.h"

namespace noteshost {

struct Api {
    HMODULE module = nullptr;
    WORD(WINAPI* NSFDbOpen)(const char* path, WORD* db) = nullptr;
    WORD(WINAPI* NSFDbClose)(WORD db) = nullptr;
    WORD(WINAPI* NSFNoteOpen)(WORD db, DWORD id, WORD flags, WORD* note) = nullptr;
    WORD(WINAPI* NSFNoteClose)(WORD note) = nullptr;
    WORD(WINAPI* NSFItemAppendTextList)
    (WORD note, const char* name, const char* text, WORD length, BOOL allowDuplicates) = nullptr;
    DWORD(WINAPI* StandinDbNoteIds)(WORD db, DWORD* ids, DWORD max) = nullptr;
    WORD(WINAPI* StandinNoteSetRawItem)
    (WORD note, const char* name, const void* value, DWORD length) = nullptr;

    bool load() {
        module = LoadLibraryA("NOTESTHUNK16.DLL");
        if (!module) return false;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(module, name)));
            return fn != nullptr;
        };
        return get(NSFDbOpen, "NSFDbOpen") && get(NSFDbClose, "NSFDbClose") &&
               get(NSFNoteOpen, "NSFNoteOpen") && get(NSFNoteClose, "NSFNoteClose") &&
               get(NSFItemAppendTextList, "NSFItemAppendTextList") &&
               get(StandinDbNoteIds, "StandinDbNoteIds") &&
               get(StandinNoteSetRawItem, "StandinNoteSetRawItem");
    }
    ~Api() {
        if (module) FreeLibrary(module);
    }
};

} // namespace noteshost
