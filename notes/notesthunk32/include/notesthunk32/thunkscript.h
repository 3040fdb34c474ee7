// The thunk script both sides of the Notes thunk share: the name that the
// 16-bit side exports its table under ("notesthunk_ThunkData16") and the
// order of the entries. Arguments travel as 32-bit stack words in the call's
// order: handles and counts widened, pointers as 16:16 addresses, the value
// block of NSFItemConvertValueToText by reference, its separator widened to
// 16 bits. The 16-bit side writes the data type of NSFItemInfo as 16 bits.
#pragma once

#define NOTES_THUNK_NAME "notesthunk"
#define NOTES_THUNK16_DLL "NOTESTHUNK16.DLL"
#define NOTES_THUNK32_DLL "NOTESTHUNK32.DLL"

enum NotesThunkOrder {
    THUNK_NotesInit = 0,
    THUNK_NotesTerm = 1,
    THUNK_NSFDbReopen = 2,
    THUNK_NSFNoteCopy = 3,
    THUNK_NSFNoteUpdate = 4,
    THUNK_NSFNoteCreate = 5,
    THUNK_NSFNoteSetInfo = 6,
    THUNK_NSFNoteGetInfo = 7,
    THUNK_NSFItemSetText = 8,
    THUNK_NSFItemInfo = 9,
    THUNK_NSFItemConvertValueToText = 10,
    NOTES_THUNK_COUNT = 11
};
