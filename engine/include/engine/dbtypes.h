// Database handle types and the create/open parameter records.
//
// CreateParams is the 17-byte record a client may pass to db_create (or none for
// the defaults); DbOpenInfo (20 bytes) receives from db_open the parameters as
// the database keeps them, followed by the block shift and the password record
// version. Both are byte-exact, little-endian, without padding.
#pragma once

#include <cstdint>

extern "C" {

struct DbHandleRec;
struct TransObject;
typedef DbHandleRec* DbHandle;
typedef TransObject* TransHandle;

#pragma pack(push, 1)
struct CreateParams {
    uint16_t blockSize;     // 2048
    uint8_t ident[4];       // copied to header bytes 8-11
    uint16_t logBlocks;     // blocks in the initial roll-back log area (8; 0 = none)
    uint16_t extBlocks;     // blocks in one log extension (16; 0 = derived)
    uint8_t noKey;          // no key when no password is given
    uint8_t headerByte13;   // copied to header record byte 13
    uint16_t version;       // 113 or 200
    uint8_t reserved14;
    uint16_t headerWord42;  // copied to header record bytes 42-43
};
struct DbOpenInfo {
    CreateParams params;
    uint8_t blockShift;
    uint16_t passwordVersion;
};
#pragma pack(pop)
static_assert(sizeof(CreateParams) == 17, "CreateParams is a 17-byte record");
static_assert(sizeof(DbOpenInfo) == 20, "DbOpenInfo is a 20-byte record");

} // extern "C"
