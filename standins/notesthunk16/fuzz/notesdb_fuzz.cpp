// A database file may be damaged: opening it must refuse it or read it, never
// read past its end, and every note read must convert to text safely.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "notesdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/notesdb_fuzz_" + std::to_string(getpid()) + ".nsf";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    notesdb::init();
    uint16_t db = 0;
    if (notesdb::db_open(path, &db) == notesdb::OK) {
        std::vector<uint32_t> ids;
        notesdb::db_note_ids(db, &ids);
        for (uint32_t id : ids) {
            uint16_t note = 0;
            if (notesdb::note_open(db, id, &note) != notesdb::OK) continue;
            uint16_t type = 0, pool = 0, block = 0;
            uint32_t length = 0;
            if (notesdb::item_info(note, "Subject", &type, &length, &pool, &block) == notesdb::OK) {
                char buf[256];
                notesdb::value_to_text(type, pool, block, 32000, buf, sizeof buf, ',');
            }
        }
    }
    notesdb::term();
    std::remove(path.c_str());
    return 0;
}
