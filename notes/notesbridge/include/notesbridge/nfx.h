// The Notes/FX bridge: read and write fields of Notes documents from 32-bit
// code. The caller's document record holds the handle of the note it reads
// (u16 at offset 306) and of the note it writes (u16 at offset 308); only
// these are read. Results: nfxGetValues, nfxSetValues and nfxReOpenNoteDB
// answer 0 on success and 1 on failure; the others pass the Notes status on.
#pragma once

#include "platform/kernel.h"

#define NFX_SOURCE_NOTE_OFFSET 306
#define NFX_TARGET_NOTE_OFFSET 308
// The status of the note-reference calls when no reference is given.
#define NFX_ERR_NO_REFERENCE 0x0F02

#pragma pack(push, 2)
// A note reference: database handle, note identifier, note handle (8 bytes).
typedef struct NFXNOTEREF {
    WORD hDb;
    DWORD noteId;
    WORD hNote;
} NFXNOTEREF;
#pragma pack(pop)
static_assert(sizeof(NFXNOTEREF) == 8, "a note reference is 8 bytes");

extern "C" {
// 1 when Notes started, else 0.
OC_EXPORT int WINAPI nfxNotesInit(void);
OC_EXPORT void WINAPI nfxNotesTerm(void);
// One field of the source note as text, multiple values separated by ','. The
// length is the value's (without its data type), at most 32000; the text is in
// a zero-filled global block of max(length, 128) bytes that the caller frees.
OC_EXPORT int WINAPI nfxGetValues(const void* document, const char* itemName, WORD* dataType,
                                  DWORD* length, HGLOBAL* text);
OC_EXPORT int WINAPI nfxSetValues(const void* document, const char* itemName, const char* text,
                                  WORD textLength);
// Reopens the target note's database and attaches the note to the new handle;
// fills the reference when one is given (without one the answer is 1).
OC_EXPORT int WINAPI nfxReOpenNoteDB(const void* document, NFXNOTEREF* reference);
OC_EXPORT WORD WINAPI nfxCreateNoteDB(NFXNOTEREF* reference);
OC_EXPORT WORD WINAPI nfxUpdateNoteDB(NFXNOTEREF* reference);
OC_EXPORT WORD WINAPI nfxNoteCopy(WORD note, WORD* newNote);
}
