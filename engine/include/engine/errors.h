// Engine status codes.
//
// Every engine operation returns an ErrorCode: an unsigned 16-bit status widened
// to 32 bits, 0 for success. 0x81xx memory, 0x82xx file layer, 0x86xx mutexes,
// 0x8Exx blob streams, 0xC0xx engine. ERR_BOF, ERR_EOF, ERR_END_OF_INPUT,
// ERR_EXISTS and ERR_NOT_FOUND are ordinary outcomes, not failures. Codes without
// a name here are used by their number.
#pragma once

#include <cstdint>

extern "C" {

// Gives the engine's calls one shared set of numeric outcomes, with the layer in the high byte and
// the case in the low byte. The constants are inline, so every source file that includes them
// shares one definition. Callers compare a result with 0 or a constant; error_name gives text for
// display and error_is_status separates ordinary outcomes from failures. The type is unsigned, so
// a test for a negative value never succeeds, although each named code has bit 15 set.
typedef uint32_t ErrorCode;

inline constexpr ErrorCode ERR_MEMORY = 0x8101;
// Also the base of the file-layer range: masking a code with 0xFF00 gives this value for the whole
// group, as 0x820E & 0xFF00 = 0x8200.
inline constexpr ErrorCode ERR_IO = 0x8200;
inline constexpr ErrorCode ERR_IO_ACCESS = 0x8201;
inline constexpr ErrorCode ERR_IO_BAD_HANDLE = 0x8202;
inline constexpr ErrorCode ERR_IO_COPY = 0x8203;
inline constexpr ErrorCode ERR_IO_DISK_FULL = 0x8204;
inline constexpr ErrorCode ERR_IO_END_OF_FILE = 0x8205;
inline constexpr ErrorCode ERR_IO_OPEN = 0x8206;
inline constexpr ErrorCode ERR_IO_SEEK = 0x8207;
inline constexpr ErrorCode ERR_IO_DIRECTORY = 0x8208;
inline constexpr ErrorCode ERR_IO_PATH_NOT_FOUND = 0x8209;
inline constexpr ErrorCode ERR_IO_TOO_MANY_FILES = 0x820A;
inline constexpr ErrorCode ERR_IO_PATH_TOO_LONG = 0x820B;
inline constexpr ErrorCode ERR_IO_NO_MORE_FILES = 0x820C;
inline constexpr ErrorCode ERR_IO_TRUNCATE = 0x820D;
inline constexpr ErrorCode ERR_IO_LOCKED = 0x820E;
inline constexpr ErrorCode ERR_IO_CANNOT_MAKE = 0x8210;
inline constexpr ErrorCode ERR_IO_BAD_PATH = 0x8215;
inline constexpr ErrorCode ERR_SYNC_FAILED = 0x8601;
inline constexpr ErrorCode ERR_SYNC_NULL = 0x8604;
inline constexpr ErrorCode ERR_SYNC_WAIT = 0x8605;
inline constexpr ErrorCode ERR_BOF = 0xC001;
inline constexpr ErrorCode ERR_EOF = 0xC002;
// Ends a loop over the dictionary readers, which hand out one definition per call.
inline constexpr ErrorCode ERR_END_OF_INPUT = 0xC003;
inline constexpr ErrorCode ERR_EXISTS = 0xC004;
inline constexpr ErrorCode ERR_NOT_FOUND = 0xC006;
inline constexpr ErrorCode ERR_BAD_RECORD_NUMBER = 0xC00A;
// After this code, record_failure_info gives the field's tag and value type. The same holds for
// 0xC00C, 0xC060, 0xC061 and 0xC064.
inline constexpr ErrorCode ERR_BAD_FIELD = 0xC00B;
inline constexpr ErrorCode ERR_BAD_FIELD_TYPE = 0xC00C;
inline constexpr ErrorCode ERR_BAD_INDEX = 0xC00E;
inline constexpr ErrorCode ERR_BAD_PASSWORD = 0xC00F;
inline constexpr ErrorCode ERR_BLOCK_CORRUPT = 0xC012;
inline constexpr ErrorCode ERR_BTREE_FULL = 0xC013;
inline constexpr ErrorCode ERR_BAD_PASSWORD_FORMAT = 0xC014;
inline constexpr ErrorCode ERR_CANNOT_DELETE = 0xC015;
inline constexpr ErrorCode ERR_TYPE_CHANGED = 0xC016;
inline constexpr ErrorCode ERR_BAD_KEY_TYPE = 0xC018;
inline constexpr ErrorCode ERR_BAD_NUMBER_TEXT = 0xC019;
inline constexpr ErrorCode ERR_TYPE_MISMATCH = 0xC01A;
inline constexpr ErrorCode ERR_BAD_CHARACTER = 0xC01B;
// What the caller holds afterwards depends on the call. Node text getters leave the buffer
// untouched and report the size needed; key_build_text delivers a shortened key, which
// key_collect_record still adds.
inline constexpr ErrorCode ERR_BUFFER_TOO_SMALL = 0xC01C;
// Date and time setters also give this for values out of range, such as February 29, 2023.
inline constexpr ErrorCode ERR_WRONG_TYPE = 0xC01D;
inline constexpr ErrorCode ERR_NO_VALUE = 0xC01E;
// Comes from value setters; getters given a null node answer ERR_NO_VALUE instead.
inline constexpr ErrorCode ERR_NULL_NODE = 0xC01F;
inline constexpr ErrorCode ERR_NUMBER_OVERFLOW = 0xC020;
inline constexpr ErrorCode ERR_NUMBER_UNDERFLOW = 0xC021;
inline constexpr ErrorCode ERR_DATA_ERROR = 0xC022;
// The gap before this number is partly taken: dict.h defines 0xC02A to 0xC02F for text syntax
// errors.
inline constexpr ErrorCode ERR_BAD_TRANS_TYPE = 0xC030;
inline constexpr ErrorCode ERR_TRANS_STATE = 0xC031;
// Also reports an unknown or malformed keyword in dictionary text.
inline constexpr ErrorCode ERR_DICT_VERSION = 0xC034;
inline constexpr ErrorCode ERR_KEY_NOT_FOUND = 0xC035;
inline constexpr ErrorCode ERR_POOL_MEMORY = 0xC037;
inline constexpr ErrorCode ERR_NO_MORE_NUMBERS = 0xC03C;
inline constexpr ErrorCode ERR_NO_TRANS = 0xC03D;
// Here record_failure_info gives the index number in place of a field tag, with type 0.
inline constexpr ErrorCode ERR_NOT_UNIQUE = 0xC03E;
inline constexpr ErrorCode ERR_NOT_A_DATABASE = 0xC03F;
inline constexpr ErrorCode ERR_NO_RECORD = 0xC040;
// record_read starts over up to 10 times on this, but only in its own implicit transaction and
// unless the buffer's no_retry is set.
inline constexpr ErrorCode ERR_OLD_VIEW = 0xC042;
inline constexpr ErrorCode ERR_BAD_COMPILED_DICT = 0xC043;
inline constexpr ErrorCode ERR_READ_ONLY = 0xC044;
inline constexpr ErrorCode ERR_BAD_ARGUMENT = 0xC045;
inline constexpr ErrorCode ERR_TRANS_ACTIVE = 0xC047;
inline constexpr ErrorCode ERR_MUST_ABORT = 0xC050;
inline constexpr ErrorCode ERR_BAD_FILE_NAME = 0xC056;
inline constexpr ErrorCode ERR_NO_PATH = 0xC05F;
inline constexpr ErrorCode ERR_TOO_MANY = 0xC060;
inline constexpr ErrorCode ERR_TOO_FEW = 0xC061;
inline constexpr ErrorCode ERR_VALUE_REQUIRED = 0xC064;
inline constexpr ErrorCode ERR_NO_SUCH_CONTAINER = 0xC067;
inline constexpr ErrorCode ERR_BAD_REFERENCE = 0xC069;
inline constexpr ErrorCode ERR_NO_AREA = 0xC06A;
inline constexpr ErrorCode ERR_NO_MACHINE = 0xC06B;
inline constexpr ErrorCode ERR_NO_AREA_DIRECTORY = 0xC06D;
inline constexpr ErrorCode ERR_NO_CONTAINER = 0xC073;
inline constexpr ErrorCode ERR_BAD_DEFINITION_NUMBER = 0xC078;
inline constexpr ErrorCode ERR_KIND_CHANGED = 0xC079;
// Listed last but numerically below the 0xC0xx codes, so position in the list says nothing about
// range.
inline constexpr ErrorCode ERR_BLOB_READ = 0x8E00;
inline constexpr ErrorCode ERR_BLOB_NO_STREAM = 0x8E01;
inline constexpr ErrorCode ERR_BLOB_CORRUPT = 0x8E03;
inline constexpr ErrorCode ERR_BLOB_MISMATCH = 0x8E04;

// The status's name ("ERR_NOT_UNIQUE"), or null for a code without one.
const char* error_name(ErrorCode code);

// True for the codes that report an ordinary outcome rather than a failure.
bool error_is_status(ErrorCode code);

} // extern "C"
