// The engine's operating-system file layer.
//
// Every access of the engine to files, directories, the clock and randomness
// goes through here. Each OS failure becomes an ErrorCode through one mapping
// table (os_error_map). Path operations work on buffers of PATH_BUFFER bytes
// and never write past PATH_MAX_CHARS characters: they return
// ERR_IO_PATH_TOO_LONG instead and leave the buffer as it was. '\' and '/' are
// both separators; a drive prefix is accepted.
//
// Tests can make the Nth read, write, flush or truncate fail, or end the process
// at the Nth write (file_fault_set); sleeps go through a replaceable hook so
// retry loops can run without waiting.
#pragma once

#include <cstdint>

#include "engine/errors.h"
#include "platform/kernel.h"

constexpr unsigned PATH_MAX_CHARS = 256;
constexpr unsigned PATH_BUFFER = PATH_MAX_CHARS + 1;

// Open flags.
enum : uint32_t {
    FILE_READ_ONLY = 0x0001,
    FILE_READ_WRITE = 0x0002,
    FILE_CREATE = 0x0004,
    FILE_TRUNCATE = 0x0008,
    FILE_CREATE_NEW = 0x0010,
    FILE_ENGINE = 0x0020,
    FILE_DENY_ALL = 0x0100,
    FILE_SHARE_READ_ONLY = 0x0200,
    FILE_SHARE_ALL = 0x0400,
};

struct FileHandle {
    HANDLE os = INVALID_HANDLE_VALUE;
    char* path = nullptr;     // heap copy of the path it was opened with
    uint32_t pathLength = 0;  // including the terminating zero
    // A read-only view of the file's first viewLength bytes (file_view).
    const uint8_t* view = nullptr;
    uint32_t viewLength = 0;
    bool viewRefused = false; // the platform could not map the file
};

ErrorCode os_error_map(uint32_t osCode);

ErrorCode file_open(const char* path, uint32_t flags, FileHandle* out, uint8_t openForm);
ErrorCode file_create_truncate(const char* path, uint32_t flags, FileHandle* out);
ErrorCode file_close(FileHandle* fh);
bool file_is_open(const FileHandle* fh);
ErrorCode file_read(FileHandle* fh, int32_t offset, uint16_t length, void* buffer, uint16_t* read);
ErrorCode file_write(FileHandle* fh, int16_t origin, uint32_t offset, uint16_t length,
                     const void* buffer, uint16_t* written);
ErrorCode file_seek(FileHandle* fh, int32_t offset, int16_t origin, uint32_t* position);
ErrorCode file_size(FileHandle* fh, uint32_t* size);
ErrorCode file_truncate(FileHandle* fh, uint32_t length);
ErrorCode file_flush(FileHandle* fh);
// The file's first length bytes in memory, following every write to the file
// by any process without a call; null while the file is shorter or when the
// file cannot be mapped (read it then). The view lasts until file_close; the
// file must not be cut below it.
const uint8_t* file_view(FileHandle* fh, uint32_t length);
ErrorCode file_delete(const char* path);
ErrorCode dir_create(const char* path);
ErrorCode file_attributes(const char* path, uint8_t* attributes);
ErrorCode file_move(const char* from, const char* to);
ErrorCode file_copy(const char* from, const char* to);
ErrorCode file_copy_range(FileHandle* source, uint32_t sourceOffset, uint32_t count,
                          FileHandle* target, uint32_t targetOffset, uint32_t* copied);
ErrorCode file_lock(FileHandle* fh, uint16_t seconds);
ErrorCode file_unlock(FileHandle* fh);

ErrorCode path_is_directory(char* out, const char* path, uint32_t* isDirectory);
ErrorCode path_split(const char* path, char* directory, char* name);
ErrorCode path_append(char* start, const char* component, char** end);
ErrorCode path_join(const char* a, const char* b, const char* c, const char* name, char* out);
ErrorCode path_build(const char* base, const char* relative, char* out);
ErrorCode path_file_name(const char* path, char* name);

// name receives 13 bytes: an 8.3 name of lower-case hexadecimal digits.
ErrorCode temp_name_make(uint32_t* counter, char* name, const char* extension, char first,
                         uint32_t mode);
ErrorCode time_now(uint32_t* seconds, SYSTEMTIME* date);

struct RandomState {
    uint32_t state = 1;
};
void random_seed(RandomState* r, uint32_t seed);
int32_t random_next(RandomState* r);
uint32_t random_range(RandomState* r, uint32_t low, uint32_t high);
void random_seed_from_clock(RandomState* r);

void sleep_ms(uint16_t ms);
// Copies text into *buffer (an engine heap block), growing it when too small.
ErrorCode string_replace(const char* text, char** buffer);

// ---- seams for tests ------------------------------------------------------
// Every sleep of the engine goes through this hook (null = really sleep).
using SleepHook = void (*)(uint32_t ms);
void engine_set_sleep_hook(SleepHook hook);
void engine_sleep(uint32_t ms);

enum FileFaultOp : uint8_t { FAULT_READ, FAULT_WRITE, FAULT_FLUSH, FAULT_TRUNCATE };
// From now on the nth call (1-based) of the operation fails with status, or,
// with exitProcess, ends the process at once (as a crash would) at that call.
void file_fault_set(FileFaultOp op, uint32_t nth, ErrorCode status, bool exitProcess);
void file_fault_clear();
