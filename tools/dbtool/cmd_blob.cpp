// dbtool blob put and blob get: blobs written from files and read back.
//
// A blob reference travels on the command line as the hex digits of its bytes,
// the same form `get` prints for a blob field and `put` reads for one, so a
// reference printed by `blob put` can go straight into a record.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "records.h"

namespace {

// The container blob get reads from when --record is given without --container.
constexpr uint16_t DEFAULT_CONTAINER = 32001;
// These two tell definition_number which kind of dictionary entry a name may match, so that an
// area and a field of the same name are not confused.
constexpr uint16_t TAG_AREA_DEFINITION = 32117;
constexpr uint16_t TAG_FIELD_DEFINITION = 32100;
constexpr uint32_t CHUNK = 65536;

// Owns the environment and the database opened in it. The destructor closes them in reverse order
// of opening, and the commands rely on it at their early returns.
struct Session {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    ~Session() {
        db_close(&db);
        env_end(&env);
    }
    ErrorCode open(const std::string& path, const char* password, bool readOnly) {
        if (ErrorCode e = env_start(0, nullptr, &env)) return e;
        return db_open(env, path.c_str(), password, readOnly ? uint32_t(DB_OPEN_READ_ONLY) : 0u,
                       &db, nullptr);
    }
};

// Two upper-case digits per byte, high half first: 0x3B gives "3B". bytes_of_hex reads the same
// form back.
std::string hex_of(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Refuses empty text and an odd number of digits. Bytes are appended as they are decoded, so after
// a failure out may hold those before the bad pair and must not be used.
bool bytes_of_hex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.empty() || text.size() % 2) return false;
    auto value = [](char c) {
        // Takes digits of either case: in "3b" the b becomes 'B' - 'A' + 10 = 11, and the byte is
        // 3 * 16 + 11 = 59. The casts to uint8_t matter because the cctype functions are undefined
        // for negative values.
        return std::isdigit(uint8_t(c)) ? c - '0' : std::toupper(uint8_t(c)) - 'A' + 10;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(uint8_t(text[i])) || !std::isxdigit(uint8_t(text[i + 1]))) return false;
        out->push_back(uint8_t(value(text[i]) * 16 + value(text[i + 1])));
    }
    return true;
}

// A number, or the name of a definition of the given kind; 0 when neither.
uint16_t definition_number(const dbtool::DictView& dict, uint16_t kind, const std::string& word) {
    unsigned long n = 0;
    // Numbers are tried before names and are not checked against the dictionary, so an entry whose
    // name is all digits cannot be reached by that name. The word "0" gives 0, the same as not
    // found; cmd_put has to tell the two apart.
    if (dbtool::parse_number(word, 65535, &n)) return uint16_t(n);
    // rfind with position 0 tests for the prefix only: "TAG_32100" gives 32100. A word with the
    // prefix but no valid number after it is still looked up as a name.
    if (word.rfind("TAG_", 0) == 0 && dbtool::parse_number(word.substr(4), 65535, &n))
        return uint16_t(n);
    for (const auto& [number, d] : dict.all())
        if (d.kind == kind && d.name == word) return number;
    return 0;
}

// Writes one source (an open stream) into a new blob of the area and prints
// its reference.
ErrorCode put_one(DbHandle db, uint16_t area, std::FILE* in, const char* name) {
    BlobHandle blob = nullptr;
    if (ErrorCode e = blob_create(db, 0, area, nullptr, 0, 0, &blob)) return e;
    std::vector<uint8_t> buffer(CHUNK);
    ErrorCode e = 0;
    uint64_t total = 0;
    for (;;) {
        // total has 64 bits, so it cannot wrap at the limit it guards. After 65535 full chunks it
        // is 4294901760; one more full chunk makes 4294967296, one above UINT32_MAX, and is
        // refused before it is written.
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        // A blob's size is a 32-bit count.
        if ((total += got) > UINT32_MAX) {
            std::fprintf(stderr, "dbtool: %s is larger than a blob can be (4 GB)\n", name);
            e = ERR_BAD_ARGUMENT;
            break;
        }
        // An empty source skips the write and goes on to get a reference to an empty blob.
        if (got) e = blob_write(blob, buffer.data(), uint32_t(got));
        // fread returns less than asked only at the end of the input or on an error; the ferror
        // check after the loop separates the two.
        if (e || got < buffer.size()) break;
    }
    if (!e && std::ferror(in)) {
        std::fprintf(stderr, "dbtool: cannot read %s\n", name);
        e = ERR_IO;
    }
    NodePool pool;
    pool_init(&pool, 1024);
    // From here each step runs only while e is 0, so the first error is kept and control still
    // reaches the close and the free at the end.
    Node* node = e ? nullptr : node_create(&pool, 1, 0, &e);
    if (!e) e = blob_to_node(blob, &pool, node);
    if (!e) {
        // The reference is the value of the node, which belongs to the pool, so it must be printed
        // before pool_free.
        const auto* r = static_cast<const uint8_t*>(node_value_ptr(node));
        std::printf("%s\n", hex_of(r, node->length).c_str());
    }
    // A blob that did not reach a reference leaves no file behind.
    blob_close(&blob);
    pool_free(&pool);
    return e;
}

int cmd_put(dbtool::Args& args) {
    std::string password;
    const bool hasPassword = args.option("--password", password);
    const auto& words = args.positional();
    // The subcommand word is still in the list: words[0] is "put", words[1] the database, words[2]
    // the area, and sources start at words[3].
    if (words.size() < 3) return dbtool::usage_error("blob put takes FILE AREA [SOURCE...]");
    Session s;
    // A null pointer stands for no password given, which is kept apart from an empty one typed on
    // the command line.
    if (ErrorCode e = s.open(words[1], hasPassword ? password.c_str() : nullptr, false))
        return dbtool::fail(e);
    dbtool::DictView dict;
    if (ErrorCode e = dict.load(s.db)) return dbtool::fail(e);
    const uint16_t area = definition_number(dict, TAG_AREA_DEFINITION, words[2]);
    // Area 0 is valid but looks like a failed lookup, so only the literal word "0" is let through.
    // "TAG_0" also gives 0 and is refused.
    if (!area && words[2] != "0") {
        std::fprintf(stderr, "dbtool: no area %s in the dictionary\n", words[2].c_str());
        return dbtool::fail(ERR_NO_AREA);
    }
    if (words.size() == 3) {
        ErrorCode e = put_one(s.db, area, stdin, "standard input");
        return e ? dbtool::fail(e) : 0;
    }
    // Stops at the first source that fails. Blobs written before it stay, and their references
    // have already been printed.
    for (size_t i = 3; i < words.size(); ++i) {
        std::FILE* in = std::fopen(words[i].c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "dbtool: cannot open %s: %s\n", words[i].c_str(),
                         std::strerror(errno));
            return 1;
        }
        ErrorCode e = put_one(s.db, area, in, words[i].c_str());
        std::fclose(in);
        if (e) {
            std::fprintf(stderr, "dbtool: %s\n", words[i].c_str());
            return dbtool::fail(e);
        }
    }
    return 0;
}

// Copies the blob the node refers to into out.
ErrorCode copy_blob(DbHandle db, Node* node, std::FILE* out) {
    BlobHandle blob = nullptr;
    if (ErrorCode e = blob_from_node(db, node, 0, &blob, nullptr, nullptr)) return e;
    std::vector<uint8_t> buffer(CHUNK);
    ErrorCode e = 0;
    for (;;) {
        uint32_t got = 0;
        e = blob_read(blob, buffer.data(), uint32_t(buffer.size()), &got);
        // Bytes that came with a failing read are still written out before the loop ends. If that
        // write fails as well, ERR_IO replaces the read error.
        if (got && std::fwrite(buffer.data(), 1, got, out) != got) {
            std::fprintf(stderr, "dbtool: cannot write the blob out: %s\n", std::strerror(errno));
            e = ERR_IO;
        }
        // The end of the blob shows as a read of zero bytes, so a blob that fills the buffer
        // exactly takes one more round.
        if (e || got == 0) break;
    }
    blob_close(&blob);
    return e;
}

// Where blob get finds the reference: a record field, or the command line.
struct FieldRef {
    // Set when at least one of the three options was given; cmd_get then expects no reference
    // among the words.
    bool used = false;
    unsigned long container = DEFAULT_CONTAINER, record = 0;
    std::string field;
};

// Takes --container, --record and --field out of the arguments.
int field_options(dbtool::Args& args, FieldRef* ref) {
    std::string containerText, recordText;
    const bool hasContainer = args.option("--container", containerText);
    const bool hasRecord = args.option("--record", recordText);
    const bool hasField = args.option("--field", ref->field);
    // One option is enough to switch to reading from a record, so --container alone is not ignored
    // but ends in the message asking for --record.
    ref->used = hasContainer || hasRecord || hasField;
    if (!ref->used) return 0;
    if (hasContainer &&
        (!dbtool::parse_number(containerText, 65535, &ref->container) || ref->container == 0))
        return dbtool::usage_error("--container needs a number 1-65535");
    // Covers a missing --record as well as a bad one. Zero is refused here, which also keeps it
    // from being mistaken for the zero that closes the list in field_node.
    if (!hasRecord || !dbtool::parse_number(recordText, 0xFFFFFFFDul, &ref->record) ||
        ref->record == 0)
        return dbtool::usage_error("--record needs a record number");
    if (!hasField) return dbtool::usage_error("--record needs --field NAME");
    return 0;
}

// Reads the record and finds the field's first occurrence in it.
int field_node(DbHandle db, const FieldRef& ref, RecordBuffer* buffer, Node** node) {
    dbtool::DictView dict;
    if (ErrorCode e = dict.load(db)) return dbtool::fail(e);
    const uint16_t tag = definition_number(dict, TAG_FIELD_DEFINITION, ref.field);
    if (!tag) return dbtool::usage_error(("no field " + ref.field + " in the dictionary").c_str());
    // One record number followed by a closing zero.
    const uint32_t list[2] = {uint32_t(ref.record), 0};
    if (ErrorCode e = record_read(db, 0, uint16_t(ref.container), list, buffer)) {
        std::fprintf(stderr, "dbtool: record %lu\n", ref.record);
        return dbtool::fail(e);
    }
    *node = node_find(1, buffer->tree, tag, 1);
    // The node found lies in the tree of the caller's buffer, so the buffer must not be freed
    // while the node is in use.
    if (!*node) {
        std::fprintf(stderr, "dbtool: record %lu has no field %s\n", ref.record, ref.field.c_str());
        return dbtool::fail(ERR_NOT_FOUND);
    }
    return 0;
}

int cmd_get(dbtool::Args& args) {
    std::string outPath;
    const bool toFile = args.option("--out", outPath);
    FieldRef ref;
    if (int status = field_options(args, &ref)) return status;
    std::string password;
    const bool hasPassword = args.option("--password", password);
    const auto& words = args.positional();
    // "get" and the database are always there; the reference is a third word only when no field
    // options were given.
    if (words.size() != (ref.used ? 2u : 3u))
        return dbtool::usage_error(
            "blob get takes FILE REFERENCE, or FILE --record N --field NAME [--container N]");
    std::vector<uint8_t> bytes;
    // The length is passed on as a 16-bit number, so a longer reference must be stopped here:
    // 65536 bytes would be cut to a length of 0.
    if (!ref.used && (!bytes_of_hex(words[2], &bytes) || bytes.size() > 65535))
        return dbtool::usage_error("a blob reference is the hex digits blob put printed");

    // Declared before the pool, the buffer and their cleanup, so it is destroyed last: the nodes
    // are freed first, then the database is closed.
    Session s;
    if (ErrorCode e = s.open(words[1], hasPassword ? password.c_str() : nullptr, true))
        return dbtool::fail(e);
    NodePool pool;
    pool_init(&pool, 1024);
    RecordBuffer buffer;
    record_buffer_init(&buffer, 0);
    // Frees the record buffer and the node pool on every way out below, including the early
    // returns.
    struct Cleanup {
        NodePool* pool;
        RecordBuffer* buffer;
        ~Cleanup() {
            record_buffer_free(buffer);
            pool_free(pool);
        }
    } cleanup{&pool, &buffer};
    Node* node = nullptr;
    if (ref.used) {
        if (int status = field_node(s.db, ref, &buffer, &node)) return status;
    } else {
        ErrorCode e = 0;
        // A reference from the command line is wrapped in a node, so that copy_blob takes the same
        // path for it as for a field of a record.
        node = node_create(&pool, 1, 0, &e);
        if (!e) e = node_set_blob_ref(&pool, node, bytes.data(), uint16_t(bytes.size()));
        if (e) return dbtool::fail(e);
    }
    std::FILE* out = stdout;
    // Opened only once there is a node to read from, so a mistyped field or record number does not
    // empty an existing file at PATH.
    if (toFile && !(out = std::fopen(outPath.c_str(), "wb"))) {
        std::fprintf(stderr, "dbtool: cannot write %s: %s\n", outPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    ErrorCode e = copy_blob(s.db, node, out);
    if (toFile) {
        // fclose writes out what is still buffered, so a full disk may show up only here. An
        // earlier error from the copy is kept.
        if (std::fclose(out) != 0 && !e) e = ERR_IO;
        // No half-written copy is left where the blob was asked for.
        if (e) std::remove(outPath.c_str());
    } else if (std::fflush(stdout) != 0 && !e) {
        // The same late check for standard output, which is flushed but not closed.
        e = ERR_IO;
    }
    return e ? dbtool::fail(e) : 0;
}

const char* const kHelp =
    "dbtool blob put FILE AREA [SOURCE...] [--password P]\n"
    "  Writes each SOURCE file (standard input when none is given) as a new blob of\n"
    "  AREA (a number or the name of an area of the dictionary; 0 is the database's\n"
    "  own directory) and prints, one line per blob in the order given, its reference\n"
    "  as hex digits. A small blob travels inside its reference; a larger one gets a\n"
    "  file in the area's directory. The reference can be given to blob get, or put\n"
    "  into a blob field of a record (dbtool put reads it the same way). A blob file\n"
    "  that no record refers to stays until it is deleted by hand.\n"
    "dbtool blob get FILE REFERENCE [--out PATH] [--password P]\n"
    "dbtool blob get FILE --record N --field NAME [--container N] [--out PATH]\n"
    "  Writes the blob to standard output, or to PATH (no file is left behind when\n"
    "  the read fails). The blob is named by its reference in hex digits, or by the\n"
    "  first field NAME (a field name, number or TAG_<n>) of record N of a container\n"
    "  (default 32001). A reference that does not read is ERR_BLOB_CORRUPT; a file\n"
    "  name in it that is not a plain name inside its area is ERR_BAD_FILE_NAME.";

int cmd_blob(dbtool::Args& args) {
    // Tested before the subcommand, so "blob put --help" prints the help and writes nothing.
    if (args.flag("--help") || args.flag("-h")) {
        std::printf("%s\n", kHelp);
        return 0;
    }
    const auto& words = args.positional();
    if (words.empty()) return dbtool::usage_error("blob takes put or get (dbtool blob --help)");
    if (words[0] == "put") return cmd_put(args);
    if (words[0] == "get") return cmd_get(args);
    return dbtool::usage_error(("blob has no subcommand " + words[0]).c_str());
}

// An object at namespace scope, so the command is registered during static initialisation and
// nothing in this file has to call cmd_blob.
dbtool::Register reg_blob({"blob", "write files as blobs, read blobs back", kHelp, cmd_blob});

} // namespace
