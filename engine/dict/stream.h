// The stored form of a compiled dictionary: the byte stream that the file
// keeps in its chain of dictionary blocks, and back.
//
// Version 200 files keep a sequence of items (type byte, zero byte, u16 entry
// count, u16 entry size, extra-header length, extra header, entries; integers
// low byte first) in the order fields (13), shared fields referenced by local
// indexes (14), indexes (6), index fields (7), long field paths (8), the
// container list (15), record templates (12) and their entries (9), areas
// (10) and one location list per area that has one (11). Empty tables are not
// written. Version 113 files keep an older form: one type byte per tag and the
// index definitions with their paths.
//
// Decoding takes any bytes: whatever does not hold together is
// ERR_BAD_COMPILED_DICT (0xC043), never a read outside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dict/compiled.h"

// A table with more entries than an item can count (32000) cannot be stored:
// ERR_BAD_COMPILED_DICT.
ErrorCode dict_stream_encode(const CompiledDict& dict, std::vector<uint8_t>* out);
// out gets the tables (finished with dict_finish); its sequence is left 0.
ErrorCode dict_stream_decode(const uint8_t* data, size_t length, CompiledDict* out);

// The version 113 form. It knows fields, indexes and containers only.
ErrorCode dict_stream_encode_113(const CompiledDict& dict, std::vector<uint8_t>* out);
ErrorCode dict_stream_decode_113(const uint8_t* data, size_t length, CompiledDict* out);

// The reserved containers a file of the version has, added to a dictionary's
// container list (32000-32005 but the index 32003; 32000 and 32001 in 113).
void dict_add_reserved_containers(CompiledDict* dict, uint16_t version);
