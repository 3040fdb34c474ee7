// Blobs: large values of blob fields (type 8).
//
// A blob field holds a blob reference. blob_create starts a blob in an area of
// the dictionary (or in a file the caller names); blob_write appends data,
// which is cut into segments of up to 32768 bytes, each optionally compressed,
// scrambled and checksummed; blob_to_node finishes the blob and puts its
// reference into a node. A blob whose encoded stream fits the area's threshold
// travels inside the reference; a larger one lives in a blob file of the area's
// directory. blob_from_node opens the blob a node refers to for blob_read and
// blob_seek; blob_close frees the handle and sets the caller's variable to 0.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"
#include "engine/node.h"

extern "C" {

struct BlobRec;
typedef BlobRec* BlobHandle;

// Area option flags, also the option flags a caller gives with a path.
enum : uint16_t {
    BLOB_OPT_COMPRESS = 0x0001,
    BLOB_OPT_SCRAMBLE = 0x0002,
    BLOB_OPT_CHECKSUM = 0x0004,
    BLOB_OPT_RAW = 0x0008, // clears compress and scramble
};

// blob_create flags: the low byte holds the option flags for a blob in a file
// the caller names; the rest:
enum : uint32_t {
    BLOB_CREATE_CHAIN = 0x0010,     // chain the header items of each segment
    BLOB_CREATE_NO_MEMORY = 0x8000, // no in-memory buffer: always a file
};

// blob_seek origins
enum : uint16_t { BLOB_SEEK_SET = 0, BLOB_SEEK_FORWARD = 1, BLOB_SEEK_END = 2, BLOB_SEEK_BACK = 3 };

// blob_get_info items
enum : uint16_t {
    BLOB_INFO_SIZE = 1,       // u32: blob size in bytes
    BLOB_INFO_STORED = 2,     // u32: stored length (inside the reference or the file)
    BLOB_INFO_SIZE_ITEMS = 3, // u32: size plus 44 when the stream has header items, else 0
    BLOB_INFO_VALUE = 4,      // u16: the value kept with the blob
    BLOB_INFO_AREA = 5,       // u16: the area number
    BLOB_INFO_FILE_NAME = 6,  // char[260]: the file name part of the blob's path
    BLOB_INFO_PATH = 7,       // char[260]: the full path
};

ErrorCode blob_create(DbHandle db, uint32_t storeContainer, uint16_t area, const char* path,
                      uint16_t value, uint32_t flags, BlobHandle* out);
ErrorCode blob_write(BlobHandle blob, const void* data, uint32_t length);
ErrorCode blob_to_node(BlobHandle blob, NodePool* pool, Node* node);
// mode is kept for callers; every blob opened from a node is read-only.
ErrorCode blob_from_node(DbHandle db, Node* node, int32_t mode, BlobHandle* out, uint16_t* value,
                         uint32_t* size);
ErrorCode blob_get_info(BlobHandle blob, uint16_t item, void* out);
ErrorCode blob_read(BlobHandle blob, void* buffer, uint32_t length, uint32_t* read);
ErrorCode blob_seek(BlobHandle blob, uint32_t offset, uint16_t origin, uint32_t* position);
ErrorCode blob_close(BlobHandle* blob);

} // extern "C"
