// The registration-script processor: registers or unregisters a server from a
// script resource of type 32699 named by the class identifier in braces and
// double quotes. The script is zero-terminated UTF-16 lines "key-path=value",
// ended by an empty line:
// - "\ROOT\sub\name=..." is absolute (ROOT one of the seven HKEY_ names, any
//   case; an unknown root, or no second "\", puts the whole path under
//   HKEY_CURRENT_USER); any other path is below HKEY_CLASSES_ROOT\CLSID\{class}.
// - After the last "\" comes the value name (empty: the default value).
// - "#n" is a REG_DWORD (C base rules); anything else a REG_SZ in which
//   <@File>, <@CLSID> and <@Path> (any case) become the module path, the braced
//   class identifier and the module directory ending in "\".
// Module paths are written in Windows form (separators "\").
// Unregistering deletes the script's values, then removes every key on the
// script's paths that is left without values and sub-keys.
#pragma once

#include "platform/com.h"
#include "platform/module.h"

#define REGSCRIPT_RESOURCE_TYPE 32699

// Flags.
#define REGSCRIPT_CLASSKEY 0x1 // open the class key first and register the module under it
#define REGSCRIPT_UNREGISTER 0x2
#define REGSCRIPT_LANG 0x4 // try the name with "-LANG" before its closing quote first

// Statuses (besides 0, 14 out of memory, 1011 key not opened, 1013 value not written).
#define REGSCRIPT_E_MODULEPATH 0xE2D20001u
#define REGSCRIPT_E_NORESOURCE 0xE2D20002u
#define REGSCRIPT_E_LOADRESOURCE 0xE2D20003u
#define REGSCRIPT_E_NOEQUALS 0xE2D20004u
#define REGSCRIPT_E_NUMBER 0xE2D30001u

// resourceModule null: the resource is in `module`.
DWORD RegisterFromScript(HMODULE module, HMODULE resourceModule, REFCLSID clsid, DWORD flags);

// The status as the result of DllRegisterServer / DllUnregisterServer: the
// processor's own codes (0xE2D...) are failure HRESULTs already and pass
// unchanged; the plain system error numbers (14, 1011, 1013) would read as
// success codes, so they travel in the system-error form 0x8007xxxx.
inline HRESULT RegScriptResult(DWORD status) {
    if (status == 0 || (status & 0x80000000u)) return HRESULT(status);
    return HRESULT(0x80070000u | (status & 0xFFFFu));
}
