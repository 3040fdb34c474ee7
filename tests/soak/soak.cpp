// Crash soak: a writer that is killed at random moments, and a verifier that
// afterwards proves every transaction the writer saw committed is present and
// none is half-applied.
//
//   soak init DB LOG           make the database (gallery schema, 10 folders)
//   soak write DB LOG SEED     change the database until killed
//   soak verify DB LOG         settle the last transaction, compare with the log
//
// The log is the writer's account, each line flushed to disk before it acts
// on it: "txn T OP..." before commit (the transaction's whole effect),
// "done T" after commit returned success, "fail T" after it failed. A
// transaction whose outcome the writer never learned (killed in between) is
// decided by the verifier, which finds all of it or none of it in the
// database and appends "done T" or "lost T"; anything else is a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// The commands share one idea of the expected database, a Model that maps record keys to seeds,
// and since a seed fixes a record's content the log needs to carry only seeds. cmd_write keeps a
// Model in step with its own changes and logs each transaction around the commit; cmd_verify
// replays the log into a Model, settles an undecided transaction, then checks the database with
// compare and count_records. make_record and compare are two sides of one rule and have to change
// together. The order is init, then write and verify in turn, because write refuses a log with an
// undecided transaction.
const char* const SCHEMA =
    "0 @100@ container LargeBlobContainer\r\n"
    "0 @1@ field FolderRec\r\n  1 type context\r\n"
    "0 @2@ field ParentFolderId\r\n  1 type context\r\n"
    "0 @3@ field Name\r\n  1 type text\r\n"
    "0 @4@ field Attributes\r\n  1 type number\r\n"
    "0 @10@ field MediaRec\r\n  1 type context\r\n"
    "0 @12@ field Keywords\r\n  1 type text\r\n"
    "0 @13@ field Size\r\n  1 type number\r\n"
    "0 @16@ field PrivateData\r\n  1 type blob\r\n"
    "0 @30@ index FolderIx\r\n  1 type compound\r\n  1 unique\r\n  1 field 2\r\n  1 field 3\r\n"
    "0 @40@ area BlobArea\r\n  1 blob\r\n  2 options compress\r\n  2 threshold 65000\r\n";

// The numbers repeat those between the @ signs in SCHEMA, whose index also names its fields by
// them (2 and 3), so renumbering a field means changing each of these places.
enum : uint16_t { TAG_FOLDER = 1, TAG_PARENT = 2, TAG_NAME = 3, TAG_MEDIA = 10,
                  TAG_KEYWORDS = 12, TAG_SIZE = 13, TAG_PRIVATE_DATA = 16 };
constexpr uint16_t DATA = 32001, HOLDERS = 100, AREA = 40;
// Used in three places that must agree: cmd_init adds this many records to DATA, make_record picks
// parents from 1 to this number, and cmd_verify adds it to the expected count. A database made
// with another value no longer verifies.
constexpr uint32_t FOLDERS = 10;

// Records are looked up by container and number together, so both form the key. The order is by
// container first, then by number.
struct Key {
    uint16_t container;
    uint32_t number;
    bool operator<(const Key& o) const {
        return container != o.container ? container < o.container : number < o.number;
    }
};
// What a record holds is fixed by its seed.
using Model = std::map<Key, uint32_t>;

// Different seeds give different names, so the parent and name pair covered by the unique index in
// SCHEMA differs between generated records.
std::string name_of(uint32_t seed) { return "r" + std::to_string(seed); }
// Seed 20 gives "house sun": 20 % 6 is 2, and 20 / 6 is 3.
std::string keywords_of(uint32_t seed) {
    static const char* const words[] = {"cat", "tree", "house", "sun", "boat", "star"};
    return std::string(words[seed % 6]) + " " + words[(seed / 6) % 6];
}
// The result lies in 1..90000, so a blob is never empty and sizes fall on both sides of the 65000
// threshold in SCHEMA. Seed 16 gives 126704 % 90000 + 1 = 36705, seed 20 gives 68381.
uint32_t blob_size_of(uint32_t seed) { return 1 + (seed * 7919u) % 90000; }
// Unsigned arithmetic wraps in a defined way, so the verifier, a separate process, gets the same
// bytes from a seed as the writer did.
std::vector<uint8_t> blob_of(uint32_t seed) {
    std::vector<uint8_t> b(blob_size_of(seed));
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i % 64 == 0) x = x * 1103515245u + 12345u;
        // In a block of 64 bytes the first 32 repeat one value and the other 32 rise by one per
        // byte, so the data mixes long runs with changing bytes.
        b[i] = uint8_t((x >> 16) + (i % 64 < 32 ? 0 : i));
    }
    return b;
}

// A delete carries seed 0, which apply_txn ignores.
struct Op {
    char kind; // 'a' add, 'm' modify, 'd' delete
    Key key;
    uint32_t seed;
};
struct Txn {
    uint64_t id = 0;
    std::vector<Op> ops;
    char outcome = 0; // 'd' done, 'f' fail, 'l' lost, 0 unknown
};

// Operations apply in log order, so the last one on a key decides: a record added and deleted in
// the same transaction ends up absent.
void apply_txn(Model& m, const Txn& t) {
    for (const Op& op : t.ops) {
        if (op.kind == 'd') m.erase(op.key);
        else m[op.key] = op.seed;
    }
}

// A log that cannot be opened reads as an empty one. Lines with other first words, such as "init",
// are skipped.
std::vector<Txn> read_log(const std::string& path) {
    std::vector<Txn> txns;
    std::map<uint64_t, size_t> at;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        uint64_t id = 0;
        s >> word >> id;
        if (word == "txn") {
            Txn t;
            t.id = id;
            std::string op;
            while (s >> op) {
                Op o{};
                o.kind = op[0];
                unsigned c = 0;
                unsigned long n = 0, seed = 0;
                // A line cut short by a kill can end in a token that does not scan; the operations
                // before it are kept. No commit followed such a line, because cmd_write commits
                // only after log_line has returned.
                if (std::sscanf(op.c_str() + 1, ":%u:%lu:%lu", &c, &n, &seed) != 3) break;
                o.key = {uint16_t(c), uint32_t(n)};
                o.seed = uint32_t(seed);
                t.ops.push_back(o);
            }
            // If an id turns up twice, the newer entry takes over, so a following outcome line
            // settles that one and leaves the older entry as it was.
            at[id] = txns.size();
            txns.push_back(t);
        } else if (at.count(id) && (word == "done" || word == "fail" || word == "lost")) {
            txns[at[id]].outcome = word[0];
        }
    }
    return txns;
}

// When this returns, the line has been through fsync. On an error it ends the process with status
// 3 instead of returning, so cmd_write cannot go on to commit a transaction whose line was not
// stored.
void log_line(const std::string& path, const std::string& line) {
    // Read access is needed for the pread of the last byte; O_APPEND places the write at the end
    // regardless of the file offset.
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        std::perror("log");
        std::exit(3);
    }
    // A writer killed in the middle of a line left it without its end: the
    // new line must not run on from it.
    std::string text = line + "\n";
    // Starting with a line end makes an empty file count as properly ended, so its first line gets
    // no blank line before it.
    char last = '\n';
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n') text = "\n" + text;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()) || fsync(fd) != 0) {
        std::perror("log");
        std::exit(3);
    }
    close(fd);
}

// Owns the environment, the database and the node pool of one command. The destructor also runs on
// early error returns, and closes the database before ending the environment it was opened in.
struct Db {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    NodePool pool{};
    Db() { pool_init(&pool, 768); }
    ~Db() {
        pool_free(&pool);
        db_close(&db);
        env_end(&env);
    }
    // The new node comes from the pool and hangs below root; the commands reset the pool after
    // each record they build.
    Node* child(Node* root, uint16_t tag) {
        ErrorCode e = 0;
        Node* n = node_create(&pool, tag, 0, &e);
        if (n) node_add_child(root, n, 32767);
        return n;
    }
};

// Returns 1 so that a command can pass it on as its exit status; 2 stands for wrong usage and 3
// for a log that cannot be written.
int fail(const char* what, ErrorCode e) {
    std::fprintf(stderr, "soak: %s: error 0x%04X\n", what, unsigned(e));
    return 1;
}

// The record of a seed: a media item, or a blob holder.
ErrorCode make_record(Db& d, uint16_t container, uint32_t seed, Node** out) {
    ErrorCode e = 0;
    Node* root = node_create(&d.pool, TAG_MEDIA, 0, &e);
    if (!root) return e;
    if (container == DATA) {
        // The parent falls in 1..10, the range the folder loop of cmd_init runs through; seed 16
        // gives 7.
        node_set_context(&d.pool, d.child(root, TAG_PARENT), 1 + seed % FOLDERS);
        node_set_text(&d.pool, d.child(root, TAG_NAME), name_of(seed).c_str());
        node_set_text(&d.pool, d.child(root, TAG_KEYWORDS), keywords_of(seed).c_str());
    } else {
        BlobHandle blob = nullptr;
        if ((e = blob_create(d.db, 0, AREA, nullptr, 0, 0, &blob))) return e;
        const std::vector<uint8_t> bytes = blob_of(seed);
        e = blob_write(blob, bytes.data(), uint32_t(bytes.size()));
        // The node is filled from the open blob, so this has to come before blob_close, which runs
        // whether or not the write succeeded.
        if (!e) e = blob_to_node(blob, &d.pool, d.child(root, TAG_PRIVATE_DATA));
        blob_close(&blob);
        if (e) return e;
    }
    // This field holds the seed and not a byte count. It tells compare which version of the record
    // is stored.
    node_set_u32(&d.pool, d.child(root, TAG_SIZE), seed);
    *out = root;
    return 0;
}

// 0 when the stored record is the seed's, 1 when it is absent, 2 otherwise.
int compare(Db& d, const Key& k, uint32_t seed) {
    RecordBuffer b;
    record_buffer_init(&b, 768);
    const uint32_t list[2] = {k.number, 0};
    ErrorCode e = record_read(d.db, 0, k.container, list, &b);
    // Starting at 2 makes a read error other than ERR_NOT_FOUND count as a wrong record and not as
    // an absent one.
    int result = 2;
    uint32_t size = 0;
    if (e == ERR_NOT_FOUND) result = 1;
    else if (!e && b.tree && !node_get_u32(node_find(1, b.tree, TAG_SIZE, 1), &size) && size == seed) {
        result = 0;
        if (k.container == DATA) {
            // Large enough: a name is "r" and at most ten digits, since seeds have 32 bits.
            char name[32];
            uint16_t len = sizeof name;
            Node* n = node_find(1, b.tree, TAG_NAME, 1);
            if (node_get_text(n, name, &len) || name_of(seed) != name) result = 2;
        } else {
            BlobHandle blob = nullptr;
            const std::vector<uint8_t> want = blob_of(seed);
            // One byte more than expected, so that a stored blob that is too long shows up in the
            // length read instead of being cut to a matching size.
            std::vector<uint8_t> got(want.size() + 1);
            uint32_t read = 0;
            if (blob_from_node(d.db, node_find(1, b.tree, TAG_PRIVATE_DATA, 1), 0, &blob, nullptr,
                               nullptr) ||
                blob_read(blob, got.data(), uint32_t(got.size()), &read) || read != want.size() ||
                std::memcmp(got.data(), want.data(), want.size()))
                result = 2;
            blob_close(&blob);
        }
    }
    record_buffer_free(&b);
    return result;
}

// *status reports errors from setting up the cursor. The walk itself ends at the first nonzero
// code, so one that stops early gives a low count, which cmd_verify then finds not to match.
uint64_t count_records(Db& d, uint16_t container, ErrorCode* status) {
    CursorHandle c = nullptr;
    uint64_t n = 0;
    *status = cursor_init(d.db, 0, container, &c);
    if (!*status) *status = cursor_config(c, 0xFFFF, 1);
    Node* r = nullptr;
    // A setup error becomes the first value of e, which skips the loop without touching the
    // cursor.
    for (ErrorCode e = *status ? *status : cursor_first(c, &r, &d.pool); !e;
         e = cursor_next(c, &r, &d.pool)) {
        ++n;
        // Resetting after each record keeps the pool from growing with the size of the container.
        pool_reset(&d.pool, nullptr);
    }
    pool_reset(&d.pool, nullptr);
    cursor_free(&c);
    return n;
}

int cmd_init(const std::string& path, const std::string& log) {
    Db d;
    if (ErrorCode e = env_start(256, nullptr, &d.env)) return fail("env_start", e);
    if (ErrorCode e = db_create(d.env, path.c_str(), nullptr, 0, nullptr, SCHEMA, nullptr, &d.db))
        return fail("db_create", e);
    for (uint32_t f = 1; f <= FOLDERS; ++f) {
        ErrorCode e = 0;
        Node* root = node_create(&d.pool, TAG_FOLDER, 0, &e);
        node_set_context(&d.pool, d.child(root, TAG_PARENT), 0);
        node_set_text(&d.pool, d.child(root, TAG_NAME), ("folder" + std::to_string(f)).c_str());
        uint32_t n = 0;
        if ((e = record_add(d.db, 0, DATA, &n, root, 0x0100 | 10))) return fail("add folder", e);
        pool_reset(&d.pool, nullptr);
    }
    // An old log describes records this new database never had, so it goes once the folders are
    // in.
    std::remove(log.c_str());
    log_line(log, "init");
    return 0;
}

// Runs until it is killed or a call fails, so it has no successful return. Failed and lost
// transactions are left out of the rebuilt model, but their numbers stay used.
int cmd_write(const std::string& path, const std::string& log, unsigned seed) {
    Model model;
    uint64_t next = 1;
    for (const Txn& t : read_log(log)) {
        if (!t.outcome) {
            std::fprintf(stderr, "soak: transaction %llu undecided; run verify first\n",
                         (unsigned long long)t.id);
            return 1;
        }
        if (t.outcome == 'd') apply_txn(model, t);
        next = t.id + 1;
    }
    Db d;
    if (ErrorCode e = env_start(256, nullptr, &d.env)) return fail("env_start", e);
    if (ErrorCode e = db_open(d.env, path.c_str(), nullptr, 0, &d.db, nullptr))
        return fail("db_open", e);
    // The seed steers which operations are picked; record contents come from the transaction
    // number.
    std::srand(seed);
    for (;; ++next) {
        TransHandle t = nullptr;
        if (ErrorCode e = trans_begin(d.db, 0, TRANS_TYPE_UPDATE, 10, &t)) return fail("begin", e);
        Txn txn;
        txn.id = next;
        // Changes collect in a copy, and model takes them over only after the commit has
        // succeeded.
        Model after = model;
        const int ops = 1 + std::rand() % 8;
        ErrorCode e = 0;
        for (int k = 0; k < ops && !e; ++k) {
            // With at most 8 operations and steps of 16, no two operations share a seed while the
            // product fits 32 bits: operation 2 of transaction 3 gets 50, and transaction 4 starts
            // at 64.
            const uint32_t s = uint32_t(next * 16 + k);
            // Of the ten values, 0 adds a blob holder, 1 to 4 add a media item, 5 to 7 modify and
            // 8 or 9 delete. With fewer than 4 records left it adds in any case, which also keeps
            // the modulus below from being zero.
            const int pick = std::rand() % 10;
            if (pick < 5 || after.size() < 4) {
                const uint16_t container = pick == 0 ? HOLDERS : DATA;
                Node* r = nullptr;
                uint32_t n = 0;
                if (!(e = make_record(d, container, s, &r))) e = record_add(d.db, 0, container, &n, r, 0);
                if (!e) txn.ops.push_back({'a', {container, n}, s});
            } else {
                auto it = after.begin();
                std::advance(it, std::rand() % after.size());
                const Key key = it->first;
                if (pick < 8) {
                    Node* r = nullptr;
                    if (!(e = make_record(d, key.container, s, &r)))
                        e = record_modify(d.db, 0, key.container, key.number, r, 0);
                    if (!e) txn.ops.push_back({'m', key, s});
                } else {
                    e = record_delete(d.db, 0, key.container, key.number, 0);
                    if (!e) txn.ops.push_back({'d', key, 0});
                }
            }
            pool_reset(&d.pool, nullptr);
            // Applying just the newest operation keeps the copy current, so a later operation of
            // this transaction can modify or delete a record added moments ago.
            if (!e) apply_txn(after, Txn{0, {txn.ops.back()}, 0});
        }
        // Nothing has been logged yet, so the aborted transaction leaves no trace in the log and
        // the next run uses its number again.
        if (e) {
            trans_abort(&t);
            return fail("change", e);
        }
        std::string line = "txn " + std::to_string(next);
        for (const Op& op : txn.ops)
            line += " " + std::string(1, op.kind) + ":" + std::to_string(op.key.container) + ":" +
                    std::to_string(op.key.number) + ":" + std::to_string(op.seed);
        // If this line came after the commit, a kill between the two would leave changes in the
        // database that the log cannot explain. In this order a kill around the commit leaves an
        // undecided entry, which cmd_verify can settle.
        log_line(log, line);
        e = trans_commit(&t);
        log_line(log, (e ? "fail " : "done ") + std::to_string(next));
        if (e) return fail("commit", e);
        model = after;
        // About one commit in ten is followed by a shrink, so kills can land there too. It runs
        // outside the transaction and is not logged, as the expected records stay the same.
        if (std::rand() % 10 == 0) {
            uint32_t freed = 0;
            if ((e = db_reduce_size(d.db, 0, 128, &freed))) return fail("shrink", e);
        }
    }
}

int cmd_verify(const std::string& path, const std::string& log) {
    std::vector<Txn> txns = read_log(log);
    Db d;
    if (ErrorCode e = env_start(256, nullptr, &d.env)) return fail("env_start", e);
    if (ErrorCode e = db_open(d.env, path.c_str(), nullptr, 0, &d.db, nullptr))
        return fail("db_open", e);
    // An update transaction rolls back whatever the killed writer left half done.
    TransHandle t = nullptr;
    if (ErrorCode e = trans_begin(d.db, 0, TRANS_TYPE_UPDATE, 10, &t)) return fail("recover", e);
    // It has made no changes of its own. It has to come before the first compare, which would
    // otherwise look at a database not yet rolled back.
    trans_abort(&t);
    Model model;
    for (Txn& txn : txns) {
        if (txn.outcome == 'd') apply_txn(model, txn);
        if (txn.outcome) continue;
        // Undecided: all of it or none of it must be there.
        Model after = model;
        apply_txn(after, txn);
        // The comparison is against the database as it is now, which works because an undecided
        // transaction is the last one: cmd_write will not start while one is open.
        int before = 0, done = 0, touched = 0;
        std::map<Key, bool> seen;
        for (const Op& op : txn.ops) {
            // A key counts once however many operations touch it, since just its final state can
            // be seen. An add with seed 50 and a modify with seed 52 make one key, expected to
            // hold 52.
            if (seen[op.key]) continue;
            seen[op.key] = true;
            ++touched;
            auto a = after.find(op.key), b = model.find(op.key);
            int now = compare(d, op.key, a != after.end() ? a->second : 0);
            // For a key that should be gone, only result 1 counts and the seed passed in does not
            // matter. Result 2 matches neither state, which leads to the half applied verdict.
            bool matchesAfter = a != after.end() ? now == 0 : now == 1;
            now = compare(d, op.key, b != model.end() ? b->second : 0);
            bool matchesBefore = b != model.end() ? now == 0 : now == 1;
            done += matchesAfter;
            before += matchesBefore;
        }
        // Both tests can hold, as when a record was added and deleted in the same transaction or
        // no operation could be read. Either verdict then gives the same model, and done is taken.
        if (done == touched) {
            txn.outcome = 'd';
            model = after;
            log_line(log, "done " + std::to_string(txn.id));
        } else if (before == touched) {
            txn.outcome = 'l';
            log_line(log, "lost " + std::to_string(txn.id));
        } else {
            std::fprintf(stderr, "soak: transaction %llu is half applied\n",
                         (unsigned long long)txn.id);
            return 1;
        }
    }
    // Index 0 counts DATA and index 1 counts HOLDERS. The totals reveal surplus records, which the
    // loop over known keys cannot see.
    uint64_t expected[2] = {0, 0};
    for (const auto& [key, seed] : model) {
        if (compare(d, key, seed) != 0) {
            std::fprintf(stderr, "soak: record %u of container %u is missing or wrong\n",
                         unsigned(key.number), unsigned(key.container));
            return 1;
        }
        ++expected[key.container == DATA ? 0 : 1];
    }
    ErrorCode e = 0;
    const uint64_t data = count_records(d, DATA, &e);
    if (e) return fail("count", e);
    const uint64_t holders = count_records(d, HOLDERS, &e);
    if (e) return fail("count", e);
    // The folders live in DATA but appear in no transaction, so they are added here: 25 logged
    // media items mean 35 records.
    if (data != expected[0] + FOLDERS || holders != expected[1]) {
        std::fprintf(stderr, "soak: %llu and %llu records where %llu and %llu were expected\n",
                     (unsigned long long)data, (unsigned long long)holders,
                     (unsigned long long)(expected[0] + FOLDERS), (unsigned long long)expected[1]);
        return 1;
    }
    std::printf("%zu transactions, %zu records verified\n", txns.size(), model.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "init" && argc == 4) return cmd_init(argv[2], argv[3]);
    if (cmd == "write" && argc == 5) return cmd_write(argv[2], argv[3], unsigned(std::atoi(argv[4])));
    if (cmd == "verify" && argc == 4) return cmd_verify(argv[2], argv[3]);
    std::fprintf(stderr, "usage: soak init DB LOG | write DB LOG SEED | verify DB LOG\n");
    return 2;
}
