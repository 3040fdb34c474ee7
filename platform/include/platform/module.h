// Libraries loaded by name.
//
// A Windows module name maps to the shared library beside the program:
// "qlgview7.dll" (any case, any directory, with or without ".dll") becomes
// "libqlgview7.so", looked up first in the directories named by the environment
// variable OC_LIBRARY_PATH (':'-separated), then beside the running program, then
// beside this platform library. A name that already ends in ".so" is used as is.
#pragma once

#include "platform/types.h"

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t(WINAPI* FARPROC)();

extern "C" {
OC_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name);
OC_EXPORT BOOL WINAPI FreeLibrary(HMODULE module);
OC_EXPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
// A module that LoadLibraryA loaded and that is still loaded, by Windows name.
OC_EXPORT HMODULE WINAPI GetModuleHandleA(LPCSTR name);
// The file of a module; a null module names the running program.
OC_EXPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size);
}

#include <string>
namespace platform {
// "Foo.DLL" -> "libfoo.so" (see above).
OC_EXPORT std::string library_file_name(const char* windowsName);
// The module that contains the given address (a component asks for its own
// module with the address of one of its functions); null when none.
OC_EXPORT HMODULE module_of_address(const void* address);
} // namespace platform
