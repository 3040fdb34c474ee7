// The 32-bit side of the Notes thunk: each call maps its pointers to 16:16
// form, goes through the thunk table in script order and unmaps them again.
#include "notesthunk32/notesapi.h"
#include "notesthunk32/thunkscript.h"
#include "platform/thunk.h"

extern "C" {
// Both pointers start null and the connection fills them in; call() takes a null data16 to mean
// that there is no 16-bit side to reach.
OC_EXPORT THUNKDATA32 notesthunk_ThunkData32 = {NOTES_THUNK_NAME, NOTES_THUNK_COUNT, nullptr,
                                                nullptr};
}

namespace {

// Connects when the library is loaded and lets go when it is unloaded. A
// failed connection leaves every call answering ERR_THUNK_NOT_CONNECTED.
struct Connection {
    Connection() {
        // No result is kept here, so data16 is the only sign of whether the connection succeeded.
        ThunkConnect32(&notesthunk_ThunkData32, NOTES_THUNK16_DLL, NOTES_THUNK32_DLL,
                       platform::module_of_address(&notesthunk_ThunkData32), DLL_PROCESS_ATTACH);
    }
    ~Connection() {
        ThunkConnect32(&notesthunk_ThunkData32, NOTES_THUNK16_DLL, NOTES_THUNK32_DLL, nullptr,
                       DLL_PROCESS_DETACH);
    }
} g_connection;

// A flat pointer mapped for the length of one call.
class Seg {
  public:
    explicit Seg(const void* p) : seg_(MapLS(p)) {}
    ~Seg() {
        if (seg_) UnMapLS(seg_);
    }
    // A copy would hold the same address and unmap it a second time.
    Seg(const Seg&) = delete;
    Seg& operator=(const Seg&) = delete;
    // Lets a Seg stand directly in an argument array. The array holds only the number, so the Seg
    // must outlive the call that uses it.
    operator DWORD() const { return seg_; }

  private:
    SEGPTR seg_;
};

// No argument count is passed, so args must hold every word the entry expects, in script order.
STATUS call(NotesThunkOrder index, const DWORD* args) {
    if (!notesthunk_ThunkData32.data16) return ERR_THUNK_NOT_CONNECTED;
    return STATUS(platform::thunk_call(&notesthunk_ThunkData32, index, args));
}

} // namespace

extern "C" STATUS WINAPI NotesInit(void) {
    // C++ has no empty arrays, so a call without arguments passes one unused word.
    DWORD none[1] = {0};
    return call(THUNK_NotesInit, none);
}

extern "C" STATUS WINAPI NotesTerm(void) {
    DWORD none[1] = {0};
    return call(THUNK_NotesTerm, none);
}

extern "C" STATUS WINAPI NSFDbReopen(DBHANDLE db, DBHANDLE* newDb) {
    // A named local, so the mapping lasts until the status has been computed and ends as the
    // function returns.
    Seg p(newDb);
    DWORD args[] = {db, p};
    return call(THUNK_NSFDbReopen, args);
}

extern "C" STATUS WINAPI NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* newNote) {
    Seg p(newNote);
    DWORD args[] = {note, p};
    return call(THUNK_NSFNoteCopy, args);
}

extern "C" STATUS WINAPI NSFNoteUpdate(NOTEHANDLE note, WORD flags) {
    DWORD args[] = {note, flags};
    return call(THUNK_NSFNoteUpdate, args);
}

extern "C" STATUS WINAPI NSFNoteCreate(DBHANDLE db, NOTEHANDLE* note) {
    Seg p(note);
    DWORD args[] = {db, p};
    return call(THUNK_NSFNoteCreate, args);
}

extern "C" STATUS WINAPI NSFNoteSetInfo(NOTEHANDLE note, WORD member, void* value) {
    Seg p(value);
    DWORD args[] = {note, member, p};
    return call(THUNK_NSFNoteSetInfo, args);
}

extern "C" STATUS WINAPI NSFNoteGetInfo(NOTEHANDLE note, WORD member, void* value) {
    Seg p(value);
    DWORD args[] = {note, member, p};
    return call(THUNK_NSFNoteGetInfo, args);
}

extern "C" STATUS WINAPI NSFItemSetText(NOTEHANDLE note, const char* itemName, const char* text,
                                        WORD textLength) {
    Seg name(itemName), value(text);
    DWORD args[] = {note, name, value, textLength};
    return call(THUNK_NSFItemSetText, args);
}

extern "C" STATUS WINAPI NSFItemInfo(NOTEHANDLE note, const char* itemName, WORD nameLength,
                                     BLOCKID* itemBlock, LONG* dataType, BLOCKID* valueBlock,
                                     DWORD* valueLength) {
    // The 16-bit side writes only 16 bits, so it gets this local instead of the caller's LONG,
    // whose upper half would stay unset.
    WORD type16 = 0;
    Seg name(itemName), item(itemBlock), type(dataType ? &type16 : nullptr), value(valueBlock),
        length(valueLength);
    DWORD args[] = {note, name, nameLength, item, type, value, length};
    STATUS s = call(THUNK_NSFItemInfo, args);
    // Going through SHORT extends the sign: 0xFFFF becomes -1, 0x0500 becomes 1280. This runs
    // whatever the status, so *dataType becomes 0 when nothing was written.
    if (dataType) *dataType = LONG(SHORT(type16));
    return s;
}

extern "C" WORD WINAPI NSFItemConvertValueToText(WORD dataType, BLOCKID valueBlock,
                                                 DWORD valueLength, char* buffer, WORD bufferLength,
                                                 char separator) {
    if (!notesthunk_ThunkData32.data16) return 0; // the result is a length here, not a status
    // valueBlock is this function's own copy, so its address holds for the whole call.
    Seg block(&valueBlock), out(buffer);
    // The unsigned char step stops sign extension where char is signed: 0xE9 travels as 0x00E9,
    // not 0xFFE9.
    DWORD args[] = {dataType, block,        valueLength,
                    out,      bufferLength, WORD((unsigned char)separator)};
    return call(THUNK_NSFItemConvertValueToText, args);
}
