// The converter driver interface: the records a conversion host owns and hands
// to a driver, the host's service table, and the driver exports.
//
// Every driver is a shared library that the host loads by name and binds by
// export name. Import ("from") turns a foreign file into the host's token
// stream, export ("to") turns the token stream into a foreign file. Statuses are
// u16, 0 is success; a driver that cannot read its input returns CVT_ERR_FORMAT.
//
// Fields are declared in the host's order with the host's widths. Pointers are
// native: in a 32-bit build (packed to 2 bytes, as the host lays them out) every
// record has the host's byte offsets, which the static_asserts below check; in a
// 64-bit build the order holds but the offsets grow with the pointers. Stream
// handles stay 32-bit numbers in both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

typedef uint32_t CvtHandle; // a host stream handle
typedef uint16_t CvtStatus;

// Statuses the drivers produce themselves.
inline constexpr CvtStatus CVT_OK = 0;
inline constexpr CvtStatus CVT_ERR_GENERAL = 0x8200;    // translated from the graphics filter kit
inline constexpr CvtStatus CVT_ERR_FORMAT = 0x8202;     // the input cannot be read
inline constexpr CvtStatus CVT_ERR_LOAD = 0x8209;       // a library cannot be loaded
inline constexpr CvtStatus CVT_ERR_TEMP = 0x820B;       // a temporary file cannot be opened
inline constexpr CvtStatus CVT_ERR_FILTER = 0x8220;     // translated from the graphics filter kit
inline constexpr CvtStatus CVT_ERR_FILTER2 = 0x8228;    // translated from the graphics filter kit
inline constexpr CvtStatus CVT_END_OF_STREAM = 0x8229;  // every read service at the end of a stream
inline constexpr CvtStatus CVT_ERR_WRONG_KIND = 0x822E; // the input is not of the expected kind

// Token codes with a meaning shared by several drivers.
inline constexpr uint8_t CVT_TOK_TEXT = 0x00; // the buffer holds `count` u16 characters
inline constexpr uint8_t CVT_TOK_FIELD = 0x02;
// Separators 0x0A..0x0D, 0x8C and 0xA0 read as a space.
inline constexpr uint8_t CVT_TOK_SEP_CELL = 0x0A;
inline constexpr uint8_t CVT_TOK_SEP_ROW = 0x0C;
inline constexpr uint8_t CVT_TOK_TABLE = 0xDE; // table structure, told by the sub-code below
inline constexpr uint8_t CVT_SUB_END_CELL = '1';
inline constexpr uint8_t CVT_SUB_END_ROW = '4';

struct CvtRecord;
typedef CvtStatus (*CvtDriverFn)(CvtRecord* record);

#if UINTPTR_MAX == 0xFFFFFFFFu
#define CVT_HOST_LAYOUT 1
#pragma pack(push, 2)
#endif

// The token through which every token passes, one at a time.
struct CvtToken {
    uint8_t code;
    uint8_t subCode;
    uint16_t count; // characters in the buffer for code 0; 0 for every other code
    void* buffer;   // u16 characters for code 0, a structured payload otherwise
};

// One per direction; the driver's init installs its two functions here.
struct CvtEntry {
    uint32_t reserved0;
    CvtDriverFn first;  // import run / export token function
    CvtDriverFn second; // import close / export finish function
    uint32_t reserved12;
    uint16_t format;  // the format number chosen from the driver's list
    uint16_t options; // option bits read by the drivers that say so
};

// The host's stream, memory and character services. Only the named slots are
// used; a slot's position is its index in the table.
struct CvtServices {
    CvtStatus (*OpenTemp)(CvtHandle* slot, uint32_t zero1, uint32_t zero2); // 0
    CvtStatus (*CloseTemp)(CvtHandle* slot);                                // 1
    CvtStatus (*GetPos)(CvtHandle h, uint32_t* position, uint16_t mode);    // 2
    CvtStatus (*SetPos)(CvtHandle h, uint32_t position, uint16_t mode);     // 3
    void* reserved4[2];
    CvtStatus (*ReadByte)(CvtHandle h, uint8_t* value); // 6
    CvtStatus (*WriteByte)(CvtHandle h, uint8_t value); // 7
    void* reserved8[2];
    CvtStatus (*ReadWord)(CvtHandle h, uint16_t* value); // 10
    CvtStatus (*WriteWord)(CvtHandle h, uint16_t value); // 11
    void* reserved12[2];
    CvtStatus (*ReadDword)(CvtHandle h, uint32_t* value); // 14
    CvtStatus (*SkipBytes)(CvtHandle h, int16_t count);   // 15
    void* reserved16[2];
    void (*ZeroMem)(void* address, uint16_t count); // 18
    void* reserved19;
    CvtStatus (*SetEnd)(CvtHandle h);         // 20
    CvtStatus (*PutToken)(CvtRecord* record); // 21
    void* reserved22;
    char* (*CopyStr)(char* dst, const char* src, uint16_t maximum); // 23
    void (*CopyMem)(void* dst, const void* src, uint16_t count);    // 24
    void* reserved25[6];
    uint16_t (*CharToNative)(CvtRecord* record, uint16_t character); // 31
    uint16_t (*CharFromNative)(CvtRecord* record, uint16_t byte);    // 32
    void* reserved33[2];
    CvtStatus (*AllocMem)(void** slot, uint16_t count);                            // 35
    CvtStatus (*FreeMem)(void** slot);                                             // 36
    CvtStatus (*ReadBlock)(CvtHandle h, void* dst, uint16_t count, uint16_t* got); // 37
    CvtStatus (*WriteBlock)(CvtHandle h, const void* src, uint16_t count);         // 38
    uint32_t (*GetSize)(CvtHandle h);                                              // 39
    void* reserved40;
    CvtStatus (*FindFont)(void* descriptor);     // 41
    const void* (*GetListEntry)(uint16_t index); // 42
    void* reserved43[3];
    uint16_t* (*CopyWStr)(uint16_t* dst, const uint16_t* src, uint16_t maximum); // 46
    void* reserved47[3];
    uint16_t (*CompareWStr)(const uint16_t* a, const uint16_t* b); // 50
};

// Re-encodes a whole temporary stream in place between the host's character
// encodings (3: extended characters framed by 0xC0, 4: framed by 0xF0) and
// leaves it positioned at its start; a nonzero result is a status.
typedef CvtStatus (*CvtReencodeFn)(CvtRecord* record, CvtHandle* stream, uint16_t from, uint16_t to,
                                   uint32_t zero);
struct CvtReencoder {
    CvtReencodeFn reencode;
};

// Whole objects (chart styles, chart data, graphics) travel through this record,
// one object per PutToken or export token call.
struct CvtObject {
    uint32_t size;
    uint16_t zero;
    uint8_t type;  // chart family / object type / 100 = conversion options in the buffer
    uint8_t klass; // 4 = chart style
    void* buffer;
};

#ifdef CVT_HOST_LAYOUT
#pragma pack(push, 1)
#endif
// The host's date block: the driver fills the date fields and formats names
// from the two tables (zero-terminated u16 host strings, January and Sunday first).
struct CvtDateBlock {
    uint16_t reserved0;
    uint16_t year;
    uint8_t yearInCentury;
    uint8_t month;
    uint8_t day;
    uint8_t weekday; // 0 = Sunday
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    const uint16_t* monthNames[12];
    const uint16_t* dayNames[7];
};
#ifdef CVT_HOST_LAYOUT
#pragma pack(pop)
#endif

// The record that carries the document settings block (a byte layout read
// through the byte-order helpers) at offset 8.
struct CvtSettingsHolder {
    uint32_t reserved0;
    uint32_t reserved4;
    uint8_t* settings;
};

struct CvtRecord {
    uint16_t reserved0;
    CvtToken* token;
    CvtDateBlock* dateBlock;
    CvtEntry* importEntry;
    CvtEntry* exportEntry;
    CvtServices* services;
    CvtHandle input;
    CvtHandle output;
    void* importWork;
    void* exportWork;
    CvtSettingsHolder* settings;
    CvtReencoder* reencoder;
    CvtObject* object;
    void* ranges;
    uint16_t rangeCount;
};

#ifdef CVT_HOST_LAYOUT
#pragma pack(pop)
static_assert(offsetof(CvtRecord, token) == 2 && offsetof(CvtRecord, importEntry) == 10 &&
              offsetof(CvtRecord, services) == 18 && offsetof(CvtRecord, input) == 22 &&
              offsetof(CvtRecord, importWork) == 30 && offsetof(CvtRecord, settings) == 38 &&
              offsetof(CvtRecord, object) == 46 && offsetof(CvtRecord, rangeCount) == 54);
static_assert(offsetof(CvtEntry, first) == 4 && offsetof(CvtEntry, format) == 16 &&
              offsetof(CvtEntry, options) == 18);
static_assert(offsetof(CvtToken, buffer) == 4 && offsetof(CvtObject, buffer) == 8);
static_assert(offsetof(CvtDateBlock, monthNames) == 11);
#endif

// Slot positions hold in every build.
#define CVT_SLOT(name) (offsetof(CvtServices, name) / sizeof(void*))
static_assert(CVT_SLOT(SetPos) == 3 && CVT_SLOT(ReadByte) == 6 && CVT_SLOT(ReadWord) == 10 &&
              CVT_SLOT(ReadDword) == 14 && CVT_SLOT(ZeroMem) == 18 && CVT_SLOT(SetEnd) == 20 &&
              CVT_SLOT(PutToken) == 21 && CVT_SLOT(CopyStr) == 23 && CVT_SLOT(CharToNative) == 31 &&
              CVT_SLOT(AllocMem) == 35 && CVT_SLOT(GetSize) == 39 && CVT_SLOT(FindFont) == 41 &&
              CVT_SLOT(GetListEntry) == 42 && CVT_SLOT(CopyWStr) == 46 &&
              CVT_SLOT(CompareWStr) == 50);

// The exports every driver offers (a driver without import or export support
// leaves out the matching Init). The list functions return the number of
// formats for a null array, else copy min(capacity, length) and return that.
typedef uint16_t (*CvtListFn)(uint16_t* formats, uint16_t capacity);
typedef CvtStatus (*CvtInitFn)(CvtRecord* record);
#define CVT_EXPORT_LIST_FR "WcvtDrvrListFr"
#define CVT_EXPORT_LIST_TO "WcvtDrvrListTo"
#define CVT_EXPORT_INIT_FR "WcvtDrvrInitFr"
#define CVT_EXPORT_INIT_TO "WcvtDrvrInitTo"

extern "C" {
OC_EXPORT uint16_t WcvtDrvrListFr(uint16_t* formats, uint16_t capacity);
OC_EXPORT uint16_t WcvtDrvrListTo(uint16_t* formats, uint16_t capacity);
OC_EXPORT CvtStatus WcvtDrvrInitFr(CvtRecord* record);
OC_EXPORT CvtStatus WcvtDrvrInitTo(CvtRecord* record);
}
