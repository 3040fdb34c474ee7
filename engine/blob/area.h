// Where blob files live: area directories, the blob file directory below an
// area (numbered subdirectories), unique blob file names, and the blob's file.
//
// An area's compiled location list (AreaDef::locations, at most 640 bytes) is
// one form byte and its entries; every string is a length byte and its bytes
// (no terminator), integers little-endian:
//   form 1, machines: per machine: name, u8 entry count, then per entry: drive
//     name ("." the current drive, empty for an "orde" entry), u16 tag of the
//     drive's child (32121 "dir", 32119 "orde"), the child's value;
//   form 2, a base: the subdirectory names in order (the base area number is
//     AreaDef::base; 0 is the database's own directory).
// An empty list means the database's own directory (or, with a base number,
// the base's directory). A list that does not decode is ERR_BAD_COMPILED_DICT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blob/stream.h"
#include "core/frame.h"
#include "dict/compiled.h"

constexpr uint32_t AREA_LOCATIONS_MAX = 640;
enum : uint8_t { LOCATIONS_MACHINES = 1, LOCATIONS_BASE = 2 };
enum : uint16_t { TAG_AREA_DIR = 32121, TAG_AREA_ORDER = 32119 };

struct LocationEntry {
    std::string drive;
    uint16_t tag;
    std::string value;
};
struct LocationMachine {
    std::string name;
    std::vector<LocationEntry> entries;
};
// Builders of the location list (for the compiler and for tests);
// ERR_BAD_ARGUMENT when a string is over 255 bytes or the list over 640.
ErrorCode area_locations_machines(const std::vector<LocationMachine>& machines,
                                  std::vector<uint8_t>* out);
ErrorCode area_locations_base(const std::vector<std::string>& subdirectories,
                              std::vector<uint8_t>* out);

// The directory of area number (0: the database's own directory).
ErrorCode area_directory(CallFrame* frame, uint16_t number, char* directory);
// The directory of one blob file of the area (null: area 0): the area's
// directory, and with a subdirectory count N one numbered subdirectory below
// it. useGiven: *index names it (an index not below N becomes 0); else a
// random index is drawn and handed back. create: make the subdirectory when it
// is missing.
ErrorCode blob_file_directory(CallFrame* frame, const AreaDef* area, uint16_t* index,
                              uint32_t useGiven, bool create, char* directory);
// The name of subdirectory index under prefix (empty: "BLOBS"), into name (at
// least 8 bytes).
void blob_subdir_name(const uint8_t prefix[4], uint16_t index, char* name);
// Creates a new file with a unique name in directory; path receives its full
// path and file the open handle.
ErrorCode blob_file_create(const char* directory, const char* extension, char first, uint32_t flags,
                           char* path, FileHandle* file);

// True when name is a plain file name: not empty, no separator, no drive, not
// "." or "..", no control characters.
bool blob_plain_name(const char* name);

// Creates the file of a blob being written (its area's blob directory, or the
// caller's path) and opens it.
ErrorCode blob_file_make(BlobRec* blob);
// Opens the file of a blob read from a reference (kind 2 or 4).
ErrorCode blob_file_open(BlobRec* blob);
// The path of a kind-2 blob's file in the frame's database: a new file made
// and opened (create), or the path of the name its reference holds, which
// must be a plain name (else ERR_BAD_FILE_NAME).
ErrorCode blob_area_file_path(CallFrame* frame, BlobRec* blob, bool create);
// Enters a frame for the blob's database with its dictionary bound.
ErrorCode blob_frame_enter(BlobRec* blob, CallFrame* frame);
