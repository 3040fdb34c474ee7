// The Notes C API calls a 32-bit program reaches through notesthunk32, with
// the types they use. Handles are 16 bits, note identifiers 32; a status of 0
// is success. NSFItemInfo stores the item's data type sign-extended into the
// 32 bits at its data-type address.
#pragma once

#include "platform/types.h"

typedef WORD STATUS;
typedef WORD DHANDLE;
typedef DHANDLE DBHANDLE;
typedef DHANDLE NOTEHANDLE;
typedef DWORD NOTEID;

typedef struct BLOCKID {
    DHANDLE pool;
    WORD block;
} BLOCKID;

#define NOERROR 0
#define _NOTE_DB 0
#define _NOTE_ID 1
#define UPDATE_FORCE 0x0001
#define TYPE_TEXT 0x0500
#define TYPE_TEXT_LIST 0x0501

// Statuses of this bridge's own making: the 16-bit side could not be reached.
#define ERR_THUNK_NOT_CONNECTED 0x0F01

extern "C" {
OC_EXPORT STATUS WINAPI NotesInit(void);
OC_EXPORT STATUS WINAPI NotesTerm(void);
OC_EXPORT STATUS WINAPI NSFDbReopen(DBHANDLE db, DBHANDLE* newDb);
OC_EXPORT STATUS WINAPI NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* newNote);
OC_EXPORT STATUS WINAPI NSFNoteUpdate(NOTEHANDLE note, WORD flags);
OC_EXPORT STATUS WINAPI NSFNoteCreate(DBHANDLE db, NOTEHANDLE* note);
OC_EXPORT STATUS WINAPI NSFNoteSetInfo(NOTEHANDLE note, WORD member, void* value);
OC_EXPORT STATUS WINAPI NSFNoteGetInfo(NOTEHANDLE note, WORD member, void* value);
OC_EXPORT STATUS WINAPI NSFItemSetText(NOTEHANDLE note, const char* itemName, const char* text,
                                       WORD textLength);
OC_EXPORT STATUS WINAPI NSFItemInfo(NOTEHANDLE note, const char* itemName, WORD nameLength,
                                    BLOCKID* itemBlock, LONG* dataType, BLOCKID* valueBlock,
                                    DWORD* valueLength);
// Returns the length of the text written to the buffer.
OC_EXPORT WORD WINAPI NSFItemConvertValueToText(WORD dataType, BLOCKID valueBlock,
                                                DWORD valueLength, char* buffer, WORD bufferLength,
                                                char separator);
}
