// Item store of the base library: a durable tree of groups -> sections -> named
// text items, kept in one file.
//
// Contract:
// - BIFOpen loads the whole file into memory and returns a handle (0 on failure).
//   A file that does not exist yet opens as an empty store and is created by the
//   first save; a file that exists but is not a valid store is refused (never
//   overwritten). Handles are independent: each holds its own copy.
// - Changes stay in memory until BIFClose, which saves atomically: the new
//   content goes to a temporary file beside the target, is flushed, and is
//   renamed over the target, so a crash at any moment leaves either the old or
//   the new file, whole. If the save fails the handle stays open and the old file
//   is untouched; BIFCloseNoSave discards the changes.
// - Ids are u16 in 1..BIF_MAX_ID, unique per level, kept in the file; 0xFFFF
//   (BIF_NONE) means none. Names are 1..BIF_MAX_NAME bytes without NUL and are
//   matched ignoring ASCII case; the stored spelling is kept. Entries are listed
//   in creation order.
// - Selectors of BIFExpQueryItems / BIFExpQueryItemName: (1, BIF_SEL_ALL) the
//   groups, (BIF_SEL_ALL, group) the group's sections, (group, section) the
//   section's items. BIF_SEL_ALL is above BIF_MAX_ID, so the pairs never clash.
// - Functions returning WORD status give 0 on success or a BIF_ERR_* code.
// The file format is described in storefile.h beside the sources.
#pragma once

#include "platform/types.h"

typedef DWORD BIFHANDLE;

#define BIF_NONE 0xFFFFu
#define BIF_SEL_ALL 0x8402u
#define BIF_MAX_ID 0x7FFFu
#define BIF_MAX_NAME 99u
#define BIF_MAX_VALUE (16u * 1024u * 1024u)
#define BIF_TYPE_TEXT 10u

#define BIF_OK 0u
#define BIF_ERR_HANDLE 1u   // unknown or closed handle
#define BIF_ERR_ARGUMENT 2u // bad name, selector, type or size
#define BIF_ERR_NOT_FOUND 3u
#define BIF_ERR_MORE 4u // the buffer was too small; what fits was returned
#define BIF_ERR_FILE 5u // the file could not be written
#define BIF_ERR_FULL 6u // no free id at this level

extern "C" {
OC_EXPORT BIFHANDLE WINAPI BIFOpen(LPCSTR fileName);
OC_EXPORT WORD WINAPI BIFClose(BIFHANDLE h);
OC_EXPORT WORD WINAPI BIFCloseNoSave(BIFHANDLE h);

OC_EXPORT WORD WINAPI BIFExpLocateGroup(BIFHANDLE h, LPCSTR name);
OC_EXPORT WORD WINAPI BIFExpLocateSection(BIFHANDLE h, WORD group, LPCSTR name);
OC_EXPORT WORD WINAPI BIFExpLocateItem(BIFHANDLE h, WORD group, WORD section, LPCSTR name);
// Create returns the id of the new entry, or of the existing one of that name.
OC_EXPORT WORD WINAPI BIFExpCreateGroup(BIFHANDLE h, LPCSTR name);
OC_EXPORT WORD WINAPI BIFExpCreateSection(BIFHANDLE h, WORD group, LPCSTR name);
OC_EXPORT WORD WINAPI BIFExpCreateItem(BIFHANDLE h, WORD group, WORD section, LPCSTR name);
OC_EXPORT WORD WINAPI BIFExpDeleteGroup(BIFHANDLE h, WORD group);
OC_EXPORT WORD WINAPI BIFExpDeleteSection(BIFHANDLE h, WORD group, WORD section);
OC_EXPORT WORD WINAPI BIFExpDeleteItem(BIFHANDLE h, WORD group, WORD section, WORD item);

// Fills ids with up to *count ids of the selected level. On return *count holds
// the number of entries at that level; the result is BIF_ERR_MORE when that is
// more than the capacity (the first capacity ids were written).
OC_EXPORT WORD WINAPI BIFExpQueryItems(BIFHANDLE h, WORD a, WORD b, WORD* ids, WORD* count);
// The name of entry id at the level selected by (a, b), zero-terminated; a name
// longer than size - 1 is cut and BIF_ERR_MORE returned.
OC_EXPORT WORD WINAPI BIFExpQueryItemName(BIFHANDLE h, WORD a, WORD b, WORD id, LPSTR buffer,
                                          WORD size);
// Reads a text item (type BIF_TYPE_TEXT). *size is the buffer's capacity on entry
// and the text's length (without terminator) on return. The buffer always ends
// in a terminator; when the text does not fit, its first *size - 1 bytes are
// returned with BIF_ERR_MORE.
OC_EXPORT WORD WINAPI BIFExpRead(BIFHANDLE h, WORD group, WORD section, WORD item, WORD type,
                                 DWORD* size, LPVOID buffer);
// Writes a text item: the text is the bytes up to the first NUL within count.
// offset must be 0 (items are written whole).
OC_EXPORT WORD WINAPI BIFExpWrite(BIFHANDLE h, WORD group, WORD section, WORD item, WORD type,
                                  DWORD count, DWORD offset, LPCVOID text);

// ---- services of this stand-in (not used by the components) ----------------
// Called while a save writes its temporary file, after each chunk, with the bytes
// written so far and the total. Crash tests stop the process from here.
typedef void (*BIFSaveHook)(size_t written, size_t total);
OC_EXPORT void WINAPI BIFSetSaveHook(BIFSaveHook hook);
}
