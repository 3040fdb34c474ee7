// Macro conversion engine: translates one command of the older macro language
// into lines of the current one, driven by a conversion database (an item store
// of the base library: one group per command, sections "Templates",
// "Required Parameters", "Optional Parameters" and one section of output lines
// per template).
//
// Contract:
// - SetDBName first; OpenDB/CloseDB/CloseNoSaveDB bracket the editing calls
//   (GetDBInfo, SetDBInfo, DelDBInfo, IsGroup), which work on that handle.
//   CheckConversion and TranslateCommand open and close a handle of their own,
//   so they never disturb an open editing session.
// - Not reentrant: one caller at a time. The translation returned by
//   TranslateCommand stays valid until the next call.
// - Buffers are never overrun: a list is cut after the last whole "name;" that
//   fits, an item's text is cut at size - 1; a translation whose template line,
//   output line or whole result does not fit its fixed buffer fails with
//   MC_ERR_TOO_LONG; a command value that does not fit fails with MC_ERR_PARSE.
// - IsGroup, GetDBInfo and CheckConversion upper-case the group name in place:
//   pass writable strings.
#pragma once

#include "platform/types.h"

// GetTranslationError values.
#define MC_OK 0
#define MC_ERR_PARSE 2    // the command could not be parsed
#define MC_ERR_NO_MATCH 3 // no template fits
#define MC_ERR_TOO_LONG 4 // the translation does not fit its buffers

// Longest name GetDBListItem copies (the item store's name limit); out needs
// MC_LIST_NAME_SIZE bytes.
#define MC_LIST_NAME_SIZE 100

extern "C" {
OC_EXPORT INT WINAPI SetDBName(LPCSTR fileName);
OC_EXPORT DWORD WINAPI OpenDB(void);
OC_EXPORT INT WINAPI CloseDB(void);
OC_EXPORT INT WINAPI CloseNoSaveDB(void);
OC_EXPORT INT WINAPI IsGroup(LPSTR name);
OC_EXPORT INT WINAPI GetDBInfo(LPSTR group, LPSTR section, LPSTR item, LPSTR buffer, INT size);
// Returns the id of the entry made or found by the create forms, the store's
// write result (0 = written) for the value form, 0xFFFF when a step fails.
OC_EXPORT INT WINAPI SetDBInfo(LPCSTR group, LPCSTR section, LPCSTR item, LPCSTR value);
OC_EXPORT INT WINAPI DelDBInfo(LPCSTR group, LPCSTR section, LPCSTR item);
OC_EXPORT INT WINAPI GetDBListItem(LPSTR out, LPCSTR list, WORD* length);
OC_EXPORT INT WINAPI CheckConversion(LPSTR commandName);
OC_EXPORT LPCSTR WINAPI TranslateCommand(LPCSTR commandText, LPCSTR commandName);
OC_EXPORT INT WINAPI GetTranslationError(void);

// Module entry: attaching loads the base library; FALSE when it cannot.
OC_EXPORT BOOL WINAPI DllMain(void* instance, DWORD reason, LPVOID reserved);
}
