// Records: adding, changing, deleting and reading the records of a container.
//
// Every operation runs in a call frame on the database (store: 0 for the
// database itself, else the store container) and in a transaction: the
// client's, or an implicit one (update operations start one when their
// transaction flags carry 0x100; the low byte is the lock wait in seconds).
// The container must be one the dictionary defines (not 32004 or 32005):
// 0xC008 otherwise. Records of the dictionary container 32000 and of the
// containers 32050-32349 are definitions and go to the dictionary layer.
//
// record_add validates the tree against the dictionary, keeps the indexes in
// step and stores it; record number 0 asks for the container's next number,
// which comes back in *number. A record whose root tag is a record template is
// versioned: add gives it version 1 (the root's context value), and modify
// requires the version it was read with (0xC063 otherwise) and raises it.
// record_read reads a list of numbers ended by 0 into the buffer; with a
// callback each record is handed over and dropped again, a non-zero answer
// stops the read with 0xC097. A read that meets an outdated view (0xC042) in
// its own implicit transaction starts over in a fresh one, up to 10 times.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"
#include "engine/node.h"

extern "C" {

ErrorCode record_add(DbHandle db, uint32_t store, uint16_t container, uint32_t* number, Node* tree,
                     uint16_t transFlags);
ErrorCode record_modify(DbHandle db, uint32_t store, uint16_t container, uint32_t number,
                        Node* tree, uint16_t transFlags);
ErrorCode record_delete(DbHandle db, uint32_t store, uint16_t container, uint32_t number,
                        uint16_t transFlags);
ErrorCode record_read(DbHandle db, uint32_t store, uint16_t container, const uint32_t* numbers,
                      RecordBuffer* buffer);

// What the last failed record check of this thread was about: the field tag
// and value type (0xC00B, 0xC00C, 0xC060, 0xC061, 0xC064) or the index number
// (0xC03E, type 0).
void record_failure_info(uint16_t* tag, uint8_t* type);

} // extern "C"
