// Transactions, and the consistency check of a database file.
//
// Every read and change of a database runs in a transaction: one the client
// begins with trans_begin, or an implicit one a single operation starts and
// ends. Type 1 is an update (serialised between processes by a lock on byte 0
// of the file, waiting up to lockWait seconds, and made atomic by the roll-back
// log); type 2 is a read, which never locks and sees the database as of its
// start. trans_begin on a database already in a transaction nests (same type
// only); the inner transaction only counts. trans_commit and trans_abort set
// the caller's handle to 0 when the transaction is gone.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"

extern "C" {

enum : uint8_t { TRANS_TYPE_UPDATE = 1, TRANS_TYPE_READ = 2 };

ErrorCode trans_begin(DbHandle db, uint32_t container, uint8_t type, uint8_t lockWait,
                      TransHandle* out);
ErrorCode trans_commit(TransHandle* trans);
ErrorCode trans_abort(TransHandle* trans);

// Checks a database file without changing it: the header, the log header's
// checksums, every block's checksum and header, the free list with its markers
// and counts, and the chain of logical-file blocks. Each problem found is
// reported through report (one line of text, no newline). The result is 0 when
// the file opened (problems or not; *problems counts them) or the status that
// kept it from opening.
typedef void (*CheckReport)(const char* problem, void* context);
ErrorCode db_check(const char* path, const char* password, CheckReport report, void* context,
                   uint32_t* problems);

} // extern "C"
