// Shared dictionaries: definitions a main database keeps (imported from a
// dictionary text, root keyword "dict" numbered 32050-32349, its level-1
// children the definitions) for its store files to take up.
//
// db_import_dictionary adds a dictionary text to a live database (store 0)
// or store: "dict" definitions import or change a shared dictionary of the
// main database and raise its version; the others go to the local
// dictionary. store_create_shared makes a store file that takes its
// definitions from shared dictionary `dictionary` (0 or 32000: none, as
// store_create; another number outside 32050-32349: 0xC046; a shared
// dictionary the parent does not hold: 0xC068), then adds the store's own
// dictionary text. store_synchronise brings a store up to date with the
// shared dictionary it takes, in an update transaction of the store (0xC072
// while the parent takes part in a transaction). A read transaction on a
// store whose shared dictionary moved on gives 0xC071.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"

extern "C" {

ErrorCode db_import_dictionary(DbHandle db, uint32_t store, const char* text, uint16_t transFlags);
ErrorCode store_create_shared(DbHandle parent, uint32_t container, const char* fileName,
                              uint16_t area, const char* password, const char* dictionaryText,
                              const CreateParams* params, uint32_t dictionary);
ErrorCode store_synchronise(DbHandle parent, uint32_t container);

} // extern "C"
