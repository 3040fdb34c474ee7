// The SQLite side: one table of items with a unique (parent, name) index, a
// 1 MB page cache, a rollback journal and full synchronous commits, so that
// both sides flush at every commit.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "workload.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Holds the connection and a flag that stays false after the first failure.
struct Db {
    sqlite3* db = nullptr;
    bool ok = true;
    explicit Db(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("open");
        // A negative cache_size is counted in KiB rather than pages, so this is 1024 KiB, equal to
        // the engine's cache.
        exec("PRAGMA cache_size=-1024");
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, root INTEGER, parent "
             "INTEGER, name TEXT, attributes INTEGER, keywords TEXT, size INTEGER, stamp TEXT, "
             "private INTEGER)");
        exec("CREATE UNIQUE INDEX IF NOT EXISTS folder_ix ON items(parent, name)");
        exec("CREATE TABLE IF NOT EXISTS blobs(id INTEGER PRIMARY KEY, data BLOB)");
    }
    // sqlite3_close refuses to close while prepared statements remain, so each must be finalized
    // first. A transaction left open by a failure is rolled back here.
    ~Db() { sqlite3_close(db); }
    // Prints the first failure alone, since those after it are mostly consequences.
    void fail(const char* what) {
        if (ok) std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : "-");
        ok = false;
    }
    // Does nothing once ok is false, so a COMMIT that follows a failed insert is skipped and the
    // partial work is not kept.
    void exec(const char* sql) {
        if (ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    // Returns null on failure with ok set to false. Callers test ok before they bind or step, and
    // sqlite3_finalize accepts null.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
        return s;
    }
    // For statements that give no rows. The reset runs even after a failure and makes the
    // statement ready for new values.
    void step_done(sqlite3_stmt* s, const char* what) {
        if (ok && sqlite3_step(s) != SQLITE_DONE) fail(what);
        sqlite3_reset(s);
    }
};

// The ids are set explicitly to 1 to folders, the values items use as their parent. Items get no
// id of their own, so SQLite numbers them upward from folders + 1, which matches the engine's
// record numbers.
void add_folders(Db& d, uint32_t folders) {
    sqlite3_stmt* s = d.prepare("INSERT INTO items(id, root, parent, name, attributes, stamp) "
                                "VALUES(?, 1, 0, ?, 3, '2026-12-13 10:00:00.00')");
    for (uint32_t f = 1; f <= folders && d.ok; ++f) {
        const std::string name = folder_name(f);
        sqlite3_bind_int64(s, 1, f);
        // SQLITE_TRANSIENT makes SQLite take its own copy; the binding outlives name, which is
        // gone by the next round.
        sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        d.step_done(s, "add folder");
    }
    sqlite3_finalize(s);
}

// The numbers 1 to 5 follow the question marks in ADD_ITEM, so both must change together.
void add_item(Db& d, sqlite3_stmt* s, const Item& item) {
    sqlite3_bind_int64(s, 1, item.parent);
    sqlite3_bind_text(s, 2, item.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, item.attributes);
    sqlite3_bind_text(s, 4, item.keywords.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, item.size);
    d.step_done(s, "add item");
}

// root 10 marks an item and root 1 a folder, the same values as the engine's two record tags. The
// delete workload relies on this to spare the folders.
const char* const ADD_ITEM = "INSERT INTO items(root, parent, name, attributes, keywords, size, "
                             "stamp) VALUES(10, ?, ?, ?, ?, ?, '2026-12-13 10:00:00.00')";

// The base gallery: folders, then the records in one transaction.
void build(Db& d, const Sizes& z) {
    d.exec("BEGIN");
    add_folders(d, z.folders);
    sqlite3_stmt* s = d.prepare(ADD_ITEM);
    for (uint32_t i = 0; i < z.records && d.ok; ++i) add_item(d, s, make_item(i, z.folders));
    sqlite3_finalize(s);
    d.exec("COMMIT");
}

// Withholds the time if anything failed on the connection.
Result result(Db& d, double seconds, uint64_t found) {
    Result r;
    if (d.ok) r = {seconds, found};
    return r;
}

} // namespace

// The order of random draws must stay in step with engine_workload, or the two sides would look up
// different records.
Result sqlite_workload(char w, const Sizes& z, const std::string& dir) {
    const std::string path = dir + "/gallery.sqlite";
    Db d(path);
    switch (w) {
    case 'a': {
        auto t0 = Clock::now();
        build(d, z);
        return result(d, since(t0), z.records);
    }
    case 'b': {
        d.exec("BEGIN");
        add_folders(d, z.folders);
        d.exec("COMMIT");
        // Prepared once before the clock starts and reused, so parsing the SQL is not part of the
        // time.
        sqlite3_stmt* s = d.prepare(ADD_ITEM);
        auto t0 = Clock::now();
        for (uint32_t i = 0; i < z.singles && d.ok; ++i) {
            // A transaction around each insert makes every record pay for its own synchronous
            // commit.
            d.exec("BEGIN");
            add_item(d, s, make_item(i, z.folders));
            d.exec("COMMIT");
        }
        const double t = since(t0);
        sqlite3_finalize(s);
        return result(d, t, z.singles);
    }
    case 'c': {
        // Folder 1 holds z.children items, among the other folders' items.
        d.exec("BEGIN");
        add_folders(d, z.folders);
        sqlite3_stmt* s = d.prepare(ADD_ITEM);
        for (uint32_t i = 0; i < z.children * 4 && d.ok; ++i) add_item(d, s, make_listing_item(i, z));
        sqlite3_finalize(s);
        d.exec("COMMIT");
        const int64_t folder = 1;
        sqlite3_stmt* q = nullptr;
        // The index folder_ix can deliver one parent's rows already in name order, so no separate
        // sort is needed.
        q = d.prepare("SELECT id, root, parent, name, attributes, keywords, size, stamp FROM items "
                      "WHERE parent = ? ORDER BY name");
        uint64_t found = 0;
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.listings && d.ok; ++k) {
            sqlite3_bind_int64(q, 1, folder);
            while (sqlite3_step(q) == SQLITE_ROW) {
                // Column numbers start at 0, so 3 is name here; in the next workload's shorter
                // column list, name is 2.
                found += sqlite3_column_bytes(q, 3) > 0;
            }
            sqlite3_reset(q);
        }
        const double t = since(t0);
        sqlite3_finalize(q);
        return result(d, t, found);
    }
    case 'd': {
        build(d, z);
        sqlite3_stmt* q = d.prepare("SELECT root, parent, name, attributes, keywords, size, "
                                    "stamp FROM items WHERE id = ?");
        Random r(99);
        uint64_t found = 0;
        const uint32_t count = z.records + z.folders;
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.reads && d.ok; ++k) {
            // Ids run from 1 to count without gaps, so each draw names an existing folder or item.
            sqlite3_bind_int64(q, 1, 1 + r.next() % count);
            if (sqlite3_step(q) == SQLITE_ROW) found += sqlite3_column_bytes(q, 2) > 0;
            sqlite3_reset(q);
        }
        const double t = since(t0);
        sqlite3_finalize(q);
        return result(d, t, found);
    }
    case 'e': {
        build(d, z);
        // Whole rows, as the engine's cursor gives whole records: selecting
        // only (id, name) would be answered from the index alone.
        sqlite3_stmt* q = d.prepare("SELECT id, root, parent, name, attributes, keywords, size, "
                                    "stamp FROM items WHERE parent = ? AND name >= ? "
                                    "AND name < ? ORDER BY name");
        Random r(7);
        uint64_t found = 0;
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.searches && d.ok; ++k) {
            char from[16], until[16];
            const uint32_t p = r.next() % 100;
            // p = 7 gives "item0007" up to "item0008", the range of items 7000 to 7999.
            std::snprintf(from, sizeof from, "item00%02u", p);
            std::snprintf(until, sizeof until, "item00%02u", p + 1);
            sqlite3_bind_int64(q, 1, 1 + r.next() % z.folders);
            sqlite3_bind_text(q, 2, from, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 3, until, -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW) ++found;
            sqlite3_reset(q);
        }
        // The first query is released before q is reused for the second.
        sqlite3_finalize(q);
        // GLOB is case-sensitive, and a pattern that begins with a wildcard cannot narrow an index
        // search, so the table is read through.
        q = d.prepare("SELECT id, root, parent, name, attributes, keywords, size, stamp FROM items "
                      "WHERE keywords GLOB '*cat*'");
        while (d.ok && sqlite3_step(q) == SQLITE_ROW) ++found;
        const double t = since(t0);
        sqlite3_finalize(q);
        return result(d, t, found);
    }
    case 'f': {
        build(d, z);
        auto t0 = Clock::now();
        d.exec("BEGIN");
        // Deletes the same even numbers as the engine side, as ids and record numbers agree.
        d.exec("DELETE FROM items WHERE root = 10 AND id % 2 = 0");
        d.exec("COMMIT");
        // VACUUM cannot run inside a transaction, so it follows the COMMIT. Deleting by itself
        // leaves the freed pages in the file; the rebuild is what makes it smaller.
        d.exec("VACUUM");
        const double t = since(t0);
        // The size is read after the clock has stopped and the file has been rebuilt.
        return result(d, t, std::filesystem::file_size(path));
    }
    case 'g': {
        std::vector<std::vector<uint8_t>> pictures;
        for (uint32_t i = 1; i <= z.blobs; ++i) pictures.push_back(make_picture(i, z.blobBytes));
        sqlite3_stmt* s = d.prepare("INSERT INTO blobs(id, data) VALUES(?, ?)");
        uint64_t found = 0;
        auto t0 = Clock::now();
        d.exec("BEGIN");
        for (uint32_t i = 1; i <= z.blobs && d.ok; ++i) {
            const std::vector<uint8_t>& picture = pictures[i - 1];
            // Pictures get ids 1 to z.blobs, so the read loop below can ask for them without
            // keeping a list.
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_blob(s, 2, picture.data(), int(picture.size()), SQLITE_TRANSIENT);
            d.step_done(s, "add blob");
        }
        d.exec("COMMIT");
        sqlite3_finalize(s);
        s = d.prepare("SELECT data FROM blobs WHERE id = ?");
        for (uint32_t i = 1; i <= z.blobs && d.ok; ++i) {
            sqlite3_bind_int64(s, 1, i);
            // Adds up picture lengths, the same sum the engine side forms from its blob reads.
            if (sqlite3_step(s) == SQLITE_ROW) found += uint64_t(sqlite3_column_bytes(s, 0));
            sqlite3_reset(s);
        }
        const double t = since(t0);
        sqlite3_finalize(s);
        return result(d, t, found);
    }
    default: return {};
    }
}

} // namespace bench
