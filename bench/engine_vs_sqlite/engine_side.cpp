// The engine side: the gallery's own schema, a 1024 KB block cache, records
// in container 32001 and picture bytes as blobs in holder records of
// container 100, the way the gallery keeps them.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/engine.h"
#include "workload.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the gallery workloads on the engine and returns, for each, the seconds taken and a count or
// size to hold against the other side's. engine_workload opens a fresh Gallery, prepares data,
// starts the clock and then does the measured work through Gallery's helpers or direct engine
// calls. Records are built as node trees in one shared pool, which is reset after each record is
// stored or read from a cursor. The first error stays in Gallery's status, stops the loops and
// turns the result into a default one.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The numbers between @ signs are what the code below passes as tags, index, area and container,
// so a change here needs the same change in those constants. Index 30 is unique over fields 2 and
// 3, parent and name: folders have parent 0 and items parent 1 or more, so the two kinds do not
// collide.
const char* const SCHEMA =
    "0 @100@ container LargeBlobContainer\r\n"
    "0 @1@ field FolderRec\r\n  1 type context\r\n"
    "0 @2@ field ParentFolderId\r\n  1 type context\r\n"
    "0 @3@ field Name\r\n  1 type text\r\n"
    "0 @4@ field Attributes\r\n  1 type number\r\n"
    "0 @10@ field MediaRec\r\n  1 type context\r\n"
    "0 @11@ field Type\r\n  1 type number\r\n"
    "0 @12@ field Keywords\r\n  1 type text\r\n"
    "0 @13@ field Size\r\n  1 type number\r\n"
    "0 @14@ field FileName\r\n  1 type text\r\n"
    "0 @15@ field Thumbnail\r\n  1 type blob\r\n"
    "0 @16@ field PrivateData\r\n  1 type blob\r\n"
    "0 @17@ field InternalLink\r\n  1 type number\r\n"
    "0 @18@ field TimeStamp\r\n  1 type tmstamp\r\n"
    "0 @19@ field PrivateDataId\r\n  1 type number\r\n"
    "0 @30@ index FolderIx\r\n  1 type compound\r\n  1 unique\r\n  1 field 2\r\n  1 field 3\r\n"
    "0 @32@ index FolderOnlyIx\r\n  1 type compound\r\n  1 unique\r\n  1 field 1 2\r\n"
    "  1 field 1 3\r\n"
    "0 @40@ area BlobArea\r\n  1 blob\r\n  2 options compress\r\n  2 threshold 65000\r\n"
    "\r\n\r\n\x1a";

// Each value equals the number of its field in SCHEMA.
enum : uint16_t {
    TAG_FOLDER = 1, TAG_PARENT = 2, TAG_NAME = 3, TAG_ATTRIBUTES = 4, TAG_MEDIA = 10,
    TAG_KEYWORDS = 12, TAG_SIZE = 13, TAG_PRIVATE_DATA = 16, TAG_TIMESTAMP = 18,
};
constexpr uint16_t DATA = 32001, HOLDERS = 100, AREA = 40, FOLDER_IX = 30;
constexpr uint16_t OP_AND = 17, OP_EQUAL = 21, OP_MATCHES = 24, OP_BELOW = 26, OP_AT_LEAST = 29;
constexpr uint16_t KIND_U32 = 4, KIND_TEXT = 12, KIND_COLLATED = 13;

// Owns the environment, the database and the node pool for one workload. status holds the first
// error and is not cleared again, so a Gallery that has failed once stays failed.
struct Gallery {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    NodePool pool{};
    ErrorCode status = 0;

    explicit Gallery(const std::string& path) {
        pool_init(&pool, 768);
        status = env_start(1024, nullptr, &env);
        if (!status) status = db_create(env, path.c_str(), nullptr, 0, nullptr, SCHEMA, nullptr, &db);
    }
    // The database is closed before the environment it was created in.
    ~Gallery() {
        pool_free(&pool);
        db_close(&db);
        env_end(&env);
    }
    // Records and prints the first error; later ones are dropped. The return value tells whether
    // the whole Gallery is still without error, not whether e is 0: after an earlier failure,
    // ok(0, ...) returns false.
    bool ok(ErrorCode e, const char* what) {
        if (e && !status) {
            std::fprintf(stderr, "engine: %s: error 0x%04X\n", what, unsigned(e));
            status = e;
        }
        return status == 0;
    }
    // Appends a new node under root and returns it for the caller to fill. If no node could be
    // made, nothing is linked and the null is passed on.
    Node* child(Node* root, uint16_t tag) {
        ErrorCode e = 0;
        Node* n = node_create(&pool, tag, 0, &e);
        if (n) node_add_child(root, n, 32767);
        return n;
    }
    // Builds the part that folders and items have in common. The time stamp is fixed, so runs
    // store the same content, and it equals the one in the SQLite side's INSERT statements. The
    // nodes belong to the pool and last until add resets it.
    Node* new_record(uint16_t rootTag, uint32_t parent, const std::string& name, uint32_t attrs) {
        ErrorCode e = 0;
        Node* root = node_create(&pool, rootTag, 0, &e);
        node_set_context(&pool, child(root, TAG_PARENT), parent);
        node_set_text(&pool, child(root, TAG_NAME), name.c_str());
        node_set_u32(&pool, child(root, TAG_ATTRIBUTES), attrs);
        DbTmstamp stamp{2026, 12, 13, 10, 0, 0, 0};
        node_set_tmstamp(&pool, child(root, TAG_TIMESTAMP), &stamp);
        return root;
    }
    // flags: 0 inside a transaction the caller began.
    void add(Node* record, uint16_t container, uint32_t* number, uint16_t flags) {
        // The pool is reset whether or not the add succeeded, so the record must not be touched
        // afterwards, and one record has to be finished and added before the next is begun.
        // Without the reset the pool would grow with every record of a build.
        ok(record_add(db, 0, container, number, record, flags), "record_add");
        pool_reset(&pool, nullptr);
    }
    // Folders go into the empty container first, so they take record numbers 1 to folders, which
    // are the values that items carry as their parent.
    void add_folders(uint32_t folders) {
        for (uint32_t f = 1; f <= folders && !status; ++f) {
            uint32_t n = 0;
            add(new_record(TAG_FOLDER, 0, folder_name(f), 3), DATA, &n, 0);
        }
    }
    void add_item(const Item& item, uint16_t flags) {
        Node* root = new_record(TAG_MEDIA, item.parent, item.name, item.attributes);
        node_set_text(&pool, child(root, TAG_KEYWORDS), item.keywords.c_str());
        node_set_u32(&pool, child(root, TAG_SIZE), item.size);
        uint32_t n = 0;
        add(root, DATA, &n, flags);
    }
    // Stores folders and then records in a single update transaction; an error in any of them
    // aborts the whole build. make turns an index into an Item, which lets the listing workload
    // place its items differently. With records 0, just the folders are stored.
    template <class MakeItem> void build(uint32_t folders, uint32_t records, MakeItem make) {
        TransHandle t = nullptr;
        if (!ok(trans_begin(db, 0, TRANS_TYPE_UPDATE, 10, &t), "trans_begin")) return;
        add_folders(folders);
        for (uint32_t i = 0; i < records && !status; ++i) add_item(make(i), 0);
        if (status) trans_abort(&t);
        else ok(trans_commit(&t), "trans_commit");
    }
    // Steps a cursor to its end inside one read transaction, as the gallery
    // reads a folder (and as SQLite runs a statement): every step sees the
    // same state of the file. Counts the records it gives.
    uint64_t listing(CursorHandle c) {
        TransHandle t = nullptr;
        if (!ok(trans_begin(db, 0, TRANS_TYPE_READ, 10, &t), "trans_begin")) return 0;
        // drain returns normally after a failed step and leaves the error in status, so the
        // transaction is ended in that case too.
        const uint64_t found = drain(c);
        ok(trans_commit(&t), "trans_commit");
        return found;
    }
    // Steps a cursor to its end, counting the records it gives.
    uint64_t drain(CursorHandle c) {
        uint64_t found = 0;
        Node* record = nullptr;
        ErrorCode e = cursor_first(c, &record, &pool);
        while (e == 0) {
            ++found;
            // The record was wanted for the count alone. Giving its nodes back before the next
            // step keeps memory at about one record, however long the listing is.
            pool_reset(&pool, nullptr);
            e = cursor_next(c, &record, &pool);
        }
        pool_reset(&pool, nullptr);
        // ERR_EOF is the normal end of a cursor; other codes are real errors.
        if (e != ERR_EOF) ok(e, "cursor step");
        return found;
    }
};

// After an error the caller gets a default Result instead of a time measured over partial work.
Result result(const Gallery& g, double seconds, uint64_t found) {
    Result r;
    if (!g.status) r = {seconds, found};
    return r;
}

} // namespace

// Opening the database falls outside the clock in each workload, as does closing it, which happens
// when g is destroyed after the result is made. Sizes, seeds and the order of random draws must
// stay the same as in sqlite_workload, because main compares the found values of the two sides. An
// unknown letter gives a default Result.
Result engine_workload(char w, const Sizes& z, const std::string& dir) {
    const std::string path = dir + "/gallery.pmd";
    Gallery g(path);
    if (!g.ok(g.status, "db_create")) return {};
    switch (w) {
    case 'a': {
        auto t0 = Clock::now();
        // Here the build itself is measured: folders, records and the commit.
        g.build(z.folders, z.records, [&](uint32_t i) { return make_item(i, z.folders); });
        return result(g, since(t0), z.records);
    }
    case 'b': {
        g.build(z.folders, 0, [&](uint32_t i) { return make_item(i, z.folders); });
        auto t0 = Clock::now();
        // No transaction is open here, so the flags are nonzero, unlike the 0 passed inside build.
        // The folders were committed before the clock started.
        for (uint32_t i = 0; i < z.singles && !g.status; ++i) g.add_item(make_item(i, z.folders), 0x0100 | 10);
        return result(g, since(t0), z.singles);
    }
    case 'c': {
        // A quarter of the items land in folder 1; the others are spread over the remaining
        // folders, so a listing has to pick its records out.
        g.build(z.folders, z.children * 4, [&](uint32_t i) { return make_listing_item(i, z); });
        uint32_t folder = 1;
        uint64_t found = 0;
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.listings && !g.status; ++k) {
            // The cursor is made and freed for each listing, so its setup is part of the measured
            // time.
            CursorHandle c = nullptr;
            if (!g.ok(cursor_init(g.db, 0, DATA, &c), "cursor_init")) break;
            cursor_add_field(c, TAG_PARENT);
            cursor_add_op(c, OP_EQUAL);
            cursor_add_value(c, KIND_U32, &folder, 0);
            // FOLDER_IX is keyed by parent and name, the same pair as folder_ix on the SQLite
            // side.
            g.ok(cursor_config(c, FOLDER_IX, 1), "cursor_config");
            found += g.listing(c);
            cursor_free(&c);
        }
        return result(g, since(t0), found);
    }
    case 'd': {
        g.build(z.folders, z.records, [&](uint32_t i) { return make_item(i, z.folders); });
        Random r(99);
        uint64_t found = 0;
        // Folders and items share one number range, so the draws 1 to count can hit either kind.
        const uint32_t count = z.records + z.folders;
        RecordBuffer buffer;
        record_buffer_init(&buffer, 768);
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.reads && !g.status; ++k) {
            // One record number, closed by a 0.
            const uint32_t list[2] = {1 + r.next() % count, 0};
            ErrorCode e = record_read(g.db, 0, DATA, list, &buffer);
            if (e == 0) found += buffer.tree != nullptr;
            else g.ok(e, "record_read");
            record_buffer_reset(&buffer, 7);
        }
        // The time is taken before the buffer is freed.
        const double t = since(t0);
        record_buffer_free(&buffer);
        return result(g, t, found);
    }
    case 'e': {
        g.build(z.folders, z.records, [&](uint32_t i) { return make_item(i, z.folders); });
        Random r(7);
        uint64_t found = 0;
        auto t0 = Clock::now();
        for (uint32_t k = 0; k < z.searches && !g.status; ++k) {
            // Names from "item00pp" up to, not including, the next prefix.
            char from[16], until[16];
            // p = 42 gives the range "item0042" up to "item0043", which covers items 42000 to
            // 42999, since names carry seven digits. p must be drawn before the folder, as on the
            // SQLite side.
            const uint32_t p = r.next() % 100;
            std::snprintf(from, sizeof from, "item00%02u", p);
            std::snprintf(until, sizeof until, "item00%02u", p + 1);
            uint32_t folder = 1 + r.next() % z.folders;
            CursorHandle c = nullptr;
            if (!g.ok(cursor_init(g.db, 0, DATA, &c), "cursor_init")) break;
            // Conditions are added in reading order: field, operator, value, then OP_AND before
            // the next one. folder, from and until stay alive until the cursor is freed at the end
            // of the round.
            cursor_add_field(c, TAG_PARENT);
            cursor_add_op(c, OP_EQUAL);
            cursor_add_value(c, KIND_U32, &folder, 0);
            cursor_add_op(c, OP_AND);
            cursor_add_field(c, TAG_NAME);
            cursor_add_op(c, OP_AT_LEAST);
            cursor_add_value(c, KIND_COLLATED, from, uint32_t(std::strlen(from)));
            cursor_add_op(c, OP_AND);
            cursor_add_field(c, TAG_NAME);
            cursor_add_op(c, OP_BELOW);
            cursor_add_value(c, KIND_COLLATED, until, uint32_t(std::strlen(until)));
            found += g.listing(c);
            cursor_free(&c);
        }
        CursorHandle c = nullptr;
        if (g.ok(cursor_init(g.db, 0, DATA, &c), "cursor_init")) {
            // Runs once, after the prefix searches and within the same time. No index in SCHEMA
            // covers Keywords. Among the generated words only "cat" itself fits the pattern.
            const char* pattern = "*cat*";
            cursor_add_field(c, TAG_KEYWORDS);
            cursor_add_op(c, OP_MATCHES);
            cursor_add_value(c, KIND_TEXT, pattern, uint32_t(std::strlen(pattern)));
            found += g.listing(c);
            cursor_free(&c);
        }
        return result(g, since(t0), found);
    }
    case 'f': {
        g.build(z.folders, z.records, [&](uint32_t i) { return make_item(i, z.folders); });
        auto t0 = Clock::now();
        TransHandle t = nullptr;
        if (!g.ok(trans_begin(g.db, 0, TRANS_TYPE_UPDATE, 10, &t), "trans_begin")) return {};
        // Item records follow the folders; delete the even-numbered ones.
        for (uint32_t n = z.folders + 1; n <= z.folders + z.records && !g.status; ++n)
            if (n % 2 == 0) g.ok(record_delete(g.db, 0, DATA, n, 0), "record_delete");
        if (g.status) {
            trans_abort(&t);
            return {};
        }
        g.ok(trans_commit(&t), "trans_commit");
        // Starting at 128 makes the loop run at least once. It goes on while a call reports the
        // full 128 it asked for and ends at the first smaller amount.
        uint32_t freed = 128;
        while (freed > 127 && !g.status) g.ok(db_reduce_size(g.db, 0, 128, &freed), "shrink");
        const double seconds = since(t0);
        // found carries the file size in bytes here, and main leaves this workload out of its
        // comparison of found values.
        return result(g, seconds, std::filesystem::file_size(path));
    }
    case 'g': {
        std::vector<std::vector<uint8_t>> pictures;
        // Pictures are generated before the clock starts, so that cost is not measured.
        for (uint32_t i = 1; i <= z.blobs; ++i) pictures.push_back(make_picture(i, z.blobBytes));
        uint64_t found = 0;
        auto t0 = Clock::now();
        TransHandle t = nullptr;
        if (!g.ok(trans_begin(g.db, 0, TRANS_TYPE_UPDATE, 10, &t), "trans_begin")) return {};
        std::vector<uint32_t> holders;
        for (uint32_t i = 1; i <= z.blobs && !g.status; ++i) {
            BlobHandle blob = nullptr;
            if (!g.ok(blob_create(g.db, 0, AREA, nullptr, 0, 0, &blob), "blob_create")) break;
            const std::vector<uint8_t>& picture = pictures[i - 1];
            g.ok(blob_write(blob, picture.data(), uint32_t(picture.size())), "blob_write");
            ErrorCode e = 0;
            Node* root = node_create(&g.pool, TAG_MEDIA, 0, &e);
            Node* data = g.child(root, TAG_PRIVATE_DATA);
            // The blob is tied to the holder's node while its handle is still open; the holder
            // record is stored afterwards, and its number is kept for reading back.
            g.ok(blob_to_node(blob, &g.pool, data), "blob_to_node");
            blob_close(&blob);
            uint32_t n = 0;
            g.add(root, HOLDERS, &n, 0);
            holders.push_back(n);
        }
        if (g.status) {
            trans_abort(&t);
            return {};
        }
        g.ok(trans_commit(&t), "trans_commit");
        RecordBuffer buffer;
        record_buffer_init(&buffer, 768);
        // One spare byte lets a picture that comes back too long show up in found, which should
        // otherwise reach z.blobs * z.blobBytes.
        std::vector<uint8_t> back(z.blobBytes + 1);
        for (uint32_t n : holders) {
            const uint32_t list[2] = {n, 0};
            // Leaving by break, not return, lets record_buffer_free run after the loop.
            if (!g.ok(record_read(g.db, 0, HOLDERS, list, &buffer), "record_read")) break;
            Node* data = node_find(1, buffer.tree, TAG_PRIVATE_DATA, 1);
            BlobHandle blob = nullptr;
            if (!g.ok(blob_from_node(g.db, data, 0, &blob, nullptr, nullptr), "blob_from_node"))
                break;
            uint32_t got = 0;
            g.ok(blob_read(blob, back.data(), uint32_t(back.size()), &got), "blob_read");
            found += got;
            blob_close(&blob);
            record_buffer_reset(&buffer, 7);
        }
        record_buffer_free(&buffer);
        return result(g, since(t0), found);
    }
    default: return {};
    }
}

} // namespace bench
