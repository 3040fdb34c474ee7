// Store catalog records of any content: the input becomes the record of
// container 32005 that names a store (its file name, area and password
// fields in any type, order, number and length), and the container is then
// bound as an interface call binds it. Every input must end in a status or
// an opened store, never a crash; a catalog entry that is accepted must name
// a file directly inside its area's directory; and binding never adds a file
// anywhere.
//
// Input: byte 0 picks the container (a store that exists, one with a
// password, one without a file, or the next four bytes as a number); then
// fields of [tag pick][type pick][length][value bytes], the tag pick's high
// bit nesting the field below the one before. A number field without the type
// pick's high bit is well-formed: its four value bytes follow the length.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "blob/area.h"
#include "core/frame.h"
#include "engine/engine.h"
#include "engine/store.h"
#include "record/record.h"
#include "store/frames.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

const char kParentDict[] = "0 @1@ field Name\n 1 type text\n"
                           "0 @10@ container Own\n0 @40@ area Stores\n";
const char kStoreDict[] = "0 @1@ field Name\n 1 type text\n"
                          "0 @50@ container A\n0 @51@ container B\n";
constexpr uint16_t AREA = 40;
constexpr uint32_t STORE_PLAIN = 50, STORE_LOCKED = 51, STORE_MISSING = 60;

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        names.insert(e.path().string());
    return names;
}

struct Setup {
    fs::path top; // holds db/ (the database and its area) and nothing else
    fs::path dbDir;
    std::string path;
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    NodePool pool{};
    std::set<std::string> files;

    Setup() {
        top = fs::temp_directory_path() / ("fuzz_store_catalog_" + std::to_string(getpid()));
        fs::remove_all(top);
        dbDir = top / "db";
        fs::create_directories(dbDir);
        path = (dbDir / "main.db").string();
        engine_set_sleep_hook([](uint32_t) {});
        pool_init(&pool, 1024);
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = 8;
        p.version = 200;
        if (env_start(0, nullptr, &env) ||
            db_create(env, path.c_str(), nullptr, 0, nullptr, kParentDict, &p, &db) ||
            store_create(db, STORE_PLAIN, "s1.db", AREA, nullptr, kStoreDict, &p) ||
            store_create(db, STORE_LOCKED, "s2.db", AREA, "pw", kStoreDict, &p) ||
            db_close(&db))
            std::abort();
        // A file beside the database directory: a name reaching out of the
        // area would find it.
        std::fclose(std::fopen((top / "outside.db").c_str(), "wb"));
        files = listing(top);
    }
    ~Setup() {
        pool_free(&pool);
        db_close(&db);
        env_end(&env);
        fs::remove_all(top);
    }
    void forget_states() {
        uint32_t now = 0;
        time_now(&now, nullptr);
        registry_tidy(env->registry, now + 100000);
    }
};

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
};

// The catalog record the input describes, or null when it cannot be built.
Node* build_record(Reader& in, NodePool* pool) {
    ErrorCode e = 0;
    Node* root = node_create(pool, TAG_STORE_RECORD, 0, &e);
    if (!root) return nullptr;
    Node* last = nullptr;
    for (int fields = 0; in.n && fields < 16; ++fields) {
        const uint8_t tagPick = in.byte();
        const uint8_t typePick = in.byte();
        uint16_t tag = 0;
        switch (tagPick & 0x07) {
        case 0:
        case 1: tag = TAG_STORE_NAME; break;
        case 2: tag = TAG_STORE_AREA; break;
        case 3: tag = TAG_STORE_PASSWORD; break;
        case 4: tag = 1; break;
        default: {
            const uint8_t low = in.byte();
            tag = uint16_t(low | in.byte() << 8);
            break;
        }
        }
        if (tag == 0) tag = 1;
        Node* n = node_create(pool, tag, 0, &e);
        if (!n) return nullptr;
        // Any type but blob references, whose files a record write tracks.
        const uint8_t type = typePick % NODE_BLOB;
        uint16_t length = in.byte();
        if (type == NODE_NUMBER && !(typePick & 0x80)) {
            // A well-formed number: the next four bytes, low byte first.
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k)
                v |= uint32_t(in.byte()) << (8 * k);
            if (node_set_u32(pool, n, v)) return nullptr;
        } else {
            if (length > in.n) length = uint16_t(in.n);
            if (length || (typePick & 0x40) == 0) {
                auto* v = static_cast<uint8_t*>(node_alloc_value(pool, n, type, length));
                if (!v && length) return nullptr;
                if (length) std::memcpy(v, in.p, length);
            }
            in.p += length;
            in.n -= length;
        }
        Node* parent = (tagPick & 0x80) && last ? last : root;
        if (!node_add_child(parent, n, 32767)) return nullptr;
        last = n;
    }
    return root;
}

// Writes (or with a null record deletes) catalog record number.
ErrorCode catalog_put(DbHandle db, uint32_t number, Node* record) {
    CallFrame f;
    uint32_t implicit = 0;
    ErrorCode e = call_enter(db, 0, NEED_UPDATE, ENTER_IN_TRANSACTION, 5 | TFLAG_IMPLICIT,
                             &implicit, &f);
    LogicalFile catalog{};
    if (!e) e = logical_file_find(&f, STORE_CATALOG_CONTAINER, &catalog);
    if (!e) e = record_write(&f, &catalog, record, number, 0, nullptr);
    e = call_end_implicit(&f, implicit, e);
    call_exit(&f, &e);
    return e;
}

bool plain(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

// An entry the catalog accepts names a plain file directly in its area's
// directory.
void check_entry(DbHandle db, uint32_t container) {
    ParentRead pr(db);
    if (pr.status) return;
    StoreEntry entry;
    if (store_catalog_read(&pr.frame, container, &entry) == 0) {
        if (!plain(entry.name) || std::strlen(entry.name) > STORE_NAME_MAX || entry.area == 0)
            std::abort();
        char path[PATH_BUFFER], dir[PATH_BUFFER];
        if (store_path_in(&pr.frame, entry.area, entry.name, path) == 0) {
            if (area_directory(&pr.frame, entry.area, dir)) std::abort();
            // Paths are built with either separator; the platform takes both.
            std::string full = path, base = dir;
            for (std::string* t : {&full, &base})
                for (char& c : *t)
                    if (c == '\\') c = '/';
            while (base.size() > 1 && base.back() == '/')
                base.pop_back();
            if (full != base + "/" + entry.name) std::abort();
        }
    }
    pr.end(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup s;
    if (size < 1) return 0;
    Reader in{data, size};
    uint32_t container = 0;
    switch (in.byte() & 3) {
    case 0: container = STORE_PLAIN; break;
    case 1: container = STORE_LOCKED; break;
    case 2: container = STORE_MISSING; break;
    default:
        for (int k = 0; k < 4; ++k) container = container << 8 | in.byte();
        if (container == 0 || container == STORE_CATALOG_CONTAINER || container > 0xFFFFFFF0u)
            container = STORE_MISSING;
        break;
    }
    if (db_open(s.env, s.path.c_str(), nullptr, 0, &s.db, nullptr)) std::abort();
    Node* record = build_record(in, &s.pool);
    if (record && catalog_put(s.db, container, record) == 0) {
        check_entry(s.db, container);
        // Bound as an interface call binds it: a read of record 1 of the
        // container in the store (when one opens).
        RecordBuffer b;
        record_buffer_init(&b, 0);
        const uint32_t one[] = {1, 0};
        for (uint16_t inside : {uint16_t(STORE_PLAIN), uint16_t(10)})
            record_read(s.db, container, inside, one, &b);
        record_buffer_free(&b);
        // Put the catalog back for the next input.
        ErrorCode restore = 0;
        if (container == STORE_PLAIN || container == STORE_LOCKED) {
            ErrorCode e = 0;
            Node* root = node_create(&s.pool, TAG_STORE_RECORD, 0, &e);
            Node* name = node_create(&s.pool, TAG_STORE_NAME, 0, &e);
            Node* area = node_create(&s.pool, TAG_STORE_AREA, 0, &e);
            if (!root || !name || !area || !node_add_child(root, name, 32767) ||
                !node_add_child(root, area, 32767))
                std::abort();
            node_set_text(&s.pool, name, container == STORE_PLAIN ? "s1.db" : "s2.db");
            node_set_u32(&s.pool, area, AREA);
            if (container == STORE_LOCKED) {
                Node* pw = node_create(&s.pool, TAG_STORE_PASSWORD, 0, &e);
                if (!pw || !node_add_child(root, pw, 32767)) std::abort();
                node_set_text(&s.pool, pw, "pw");
            }
            restore = catalog_put(s.db, container, root);
        } else {
            restore = catalog_put(s.db, container, nullptr);
        }
        if (restore) std::abort();
    }
    pool_reset(&s.pool, nullptr);
    if (db_close(&s.db)) std::abort();
    s.forget_states();
    // Binding opens files; it never makes one.
    if (listing(s.top) != s.files) std::abort();
    return 0;
}
