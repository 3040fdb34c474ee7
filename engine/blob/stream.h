// Blob streams: the blob object, its segments and its reference.
//
// A blob's bytes are a stream of segments (signature 0xEFBC, total length,
// kind, header length, raw length, flags, checksum, items, data, total length
// again), written one after another into memory or a blob file. Each segment
// holds up to 32768 data bytes, compressed with LZS (every segment on its own,
// so any segment decodes without the ones before it) when that is complete
// and not larger, scrambled with the blob's 8-byte key, checksummed, and its
// items optionally chained. The first segment carries the header item (type
// 30: flags, identity, first key half), the last one the trailer item (type
// 31: sizes). The reference (28 bytes and the kind's tail) names where the
// stream lives: inside the reference (kind 1), in a file of an area (kind 2)
// or in a file the caller named (kind 4). Integers are little-endian.
#pragma once

#include <cstdint>

#include "blob/lzs.h"
#include "core/fileio.h"
#include "engine/blob.h"

constexpr uint32_t BLOB_DATA_SIZE = 32768;
constexpr uint32_t BLOB_SEGMENT_SIZE = 33056;
constexpr uint32_t BLOB_SPARE = 32; // room the scrambler uses in front of the data
constexpr uint16_t SEG_SIGNATURE = 0xEFBC;
constexpr uint16_t SEG_KIND_FILE = 0xFEB1;
constexpr uint16_t SEG_KIND_ITEMS = 0xFEB3;
constexpr uint32_t SEG_HEADER = 14;

// Segment flags (also the stream flags).
enum : uint16_t {
    SEG_PAD_MASK = 0x0003,
    SEG_COMPRESSED = 0x0010,
    SEG_SCRAMBLED = 0x0100,
    SEG_CHAINED = 0x0800,
    SEG_CHECKSUM = 0x2000,
};

enum : uint8_t {
    ITEM_HEADER = 30,
    ITEM_HEADER_LENGTH = 20,
    ITEM_TRAILER = 31,
    ITEM_TRAILER_LENGTH = 28,
    ITEM_KEY = 0xE0,
    ITEM_KEY_LENGTH = 14,
};

// Reference layout.
enum : uint32_t {
    REF_FIXED = 28,
    REF_KIND = 1,
    REF_OPTIONS = 2,
    REF_VALUE = 4, // the secondary flags word: the value kept with the blob
    REF_SIZE = 8,
    REF_STORED = 12,
    REF_IDENTITY = 16,
    REF_KEY_HIGH = 24,
    // kind 2 tail
    REF_CONTAINER = 28,
    REF_AREA = 36,
    REF_SUBDIR = 38,
    REF_NAME_LENGTH = 47,
    REF_NAME = 48,
    // kind 4 tail
    REF_PATH_LENGTH = 29,
    REF_PATH = 30,
};
enum : uint8_t { REF_INLINE = 1, REF_AREA_FILE = 2, REF_CALLER_FILE = 4 };

struct BlobStream {
    uint8_t* dataAlloc; // BLOB_DATA_SIZE + BLOB_SPARE
    uint8_t* data;      // dataAlloc + BLOB_SPARE
    uint8_t* segAlloc;  // BLOB_SPARE + BLOB_SEGMENT_SIZE + BLOB_SPARE
    uint8_t* segment;   // segAlloc + BLOB_SPARE
    LzsWork* work;
    uint16_t flags; // SEG_COMPRESSED | SEG_SCRAMBLED | SEG_CHECKSUM | SEG_CHAINED
    uint8_t key[8];
    uint32_t dataLength; // bytes in data
    uint32_t dataStart;  // blob offset of data[0]
    uint32_t position;   // blob offset of the next read
    uint32_t size;       // blob size
    // The segment held in data (reading): where it lies in the stream.
    bool loaded;
    uint32_t segOffset;
    uint32_t segTotal;
    uint32_t segments;     // segments written
    uint32_t streamLength; // bytes of the stream written or readable
};

enum : uint8_t { BLOB_WRITING = 0x01, BLOB_FINISHED = 0x02, BLOB_REFERENCED = 0x04 };

struct BlobRec {
    BlobRec* self;
    DbHandle db;
    uint32_t storeContainer;
    uint8_t state;
    uint8_t kind;     // REF_INLINE, REF_AREA_FILE or REF_CALLER_FILE
    uint16_t options; // BLOB_OPT_* in force
    uint16_t value;
    uint16_t area;
    uint16_t subdir;
    uint16_t subdirCount;
    uint32_t threshold;
    uint8_t identity[8];
    uint8_t infoFlags; // bit 0: no file of its own; bit 1: the stream has header items
    // Stream bytes kept in memory (kind 1), or 0; memoryCapacity is the room
    // the stream may take there, allocated as it grows.
    uint8_t* memory;
    uint32_t memoryLength;
    uint32_t memoryCapacity;
    FileHandle file;
    char path[PATH_BUFFER]; // full path of the blob file, or empty
    char name[PATH_BUFFER]; // its name relative to the area's blob directory
    BlobStream stream;
};

// The segment checksum: whole 32-bit words, low byte first; s rotated left by
// one plus the word; the high and low halves of s folded.
uint16_t blob_checksum(const uint8_t* bytes, uint32_t length);
// Scrambles (or unscrambles: the same operation) length bytes, a multiple of 4,
// with the 8-byte key. The BLOB_SPARE bytes before bytes are used as scratch
// and put back.
void blob_scramble(uint8_t* bytes, uint32_t length, const uint8_t key[8]);

ErrorCode blob_stream_open(BlobRec* blob);
void blob_stream_free(BlobRec* blob);
// Appends data to the stream, making a segment of every full data buffer.
ErrorCode blob_stream_write(BlobRec* blob, const uint8_t* data, uint32_t length, uint8_t flags);
// Builds one segment from the data buffer (with the trailer item when last)
// and hands it to the blob's writer.
ErrorCode blob_segment_write(BlobRec* blob, bool last);
// Decodes the segment at stream offset into the data buffer.
ErrorCode blob_segment_read(BlobRec* blob, uint32_t offset);
// Walks the segments from the loaded one to the one holding blob offset.
ErrorCode blob_seek_segment(BlobRec* blob, uint32_t offset);

// Encodes one segment from raw data (the stream's buffers and settings), for
// writers and tests: header items, the data, and the finished segment in
// blob->stream.segment; *total its length.
ErrorCode blob_segment_encode(BlobRec* blob, const uint8_t* items, uint32_t itemsLength,
                              uint32_t* total);
// Decodes a segment held in bytes (its whole length) into the data buffer;
// reports the items it met through the blob (identity check, trailer size).
ErrorCode blob_segment_decode(BlobRec* blob, uint8_t* bytes, uint32_t total);

// Checks a segment's first 14 bytes; gives its total and raw lengths.
bool blob_segment_header(const uint8_t* header, uint32_t* total, uint32_t* raw);

// Fills a blob from a stored reference (kind 1 copies the stream into memory);
// a tail that does not fit the value's length is ERR_BLOB_CORRUPT.
ErrorCode blob_reference_parse(BlobRec* blob, const uint8_t* reference, uint32_t length);

// The writer and reader of the stream's bytes (memory or file).
ErrorCode blob_sink(BlobRec* blob, const uint8_t* bytes, uint32_t length);
ErrorCode blob_source(BlobRec* blob, uint32_t offset, uint32_t length, uint8_t* out);
