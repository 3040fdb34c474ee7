// dbtool dict, put, load, get, delete: the dictionary and records as text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "records.h"

namespace {

// Moves records and the dictionary between a database file and text on standard input and output.
// Each command opens a Session and, except for delete, loads a DictView, which both parsing and
// printing take to deal with field names. Printing is fed by a cursor or by record_read; adding
// runs parse_records over the whole input and then record_add inside one transaction. Nodes made
// by the cursor or the parser live in the Session's pool, so they can be used until it is reset or
// the Session ends.
constexpr uint16_t DEFAULT_CONTAINER = 32001;
constexpr uint16_t DICTIONARY_CONTAINER = 32000;
constexpr uint16_t SHARED_REGISTRY_CONTAINER = 32004; // compiled shared dictionaries

// Owns the environment, the database handle and the node pool for one command. A command can
// return at any point and the destructor still gives them back, the database before the
// environment it was opened in. Node pointers taken from the pool must not outlive the Session.
struct Session {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    NodePool pool{};
    Session() { pool_init(&pool, 4096); }
    ~Session() {
        pool_free(&pool);
        db_close(&db);
        env_end(&env);
    }
    ErrorCode open(dbtool::Args& args, const std::string& path, bool readOnly) {
        std::string password;
        const bool hasPassword = args.option("--password", password);
        if (ErrorCode e = env_start(0, nullptr, &env)) return e;
        return db_open(env, path.c_str(), hasPassword ? password.c_str() : nullptr,
                       readOnly ? uint32_t(DB_OPEN_READ_ONLY) : 0u, &db, nullptr);
    }
};

// --container N (default 32001); false after a usage error was printed.
bool container_option(dbtool::Args& args, uint16_t* container, int* status) {
    std::string value;
    *container = DEFAULT_CONTAINER;
    if (!args.option("--container", value)) return true;
    unsigned long n = 0;
    if (!dbtool::parse_number(value, 65535, &n) || n == 0) {
        *status = dbtool::usage_error("--container needs a number 1-65535");
        return false;
    }
    *container = uint16_t(n);
    return true;
}

// The record numbers after FILE.
bool numbers_of(const std::vector<std::string>& words, std::vector<uint32_t>* numbers, int* status) {
    // Starts at 1 because word 0 is FILE. With FILE alone the loop adds nothing, and the empty
    // list is then refused below.
    for (size_t i = 1; i < words.size(); ++i) {
        unsigned long n = 0;
        if (!dbtool::parse_number(words[i], 0xFFFFFFFDul, &n) || n == 0) {
            *status = dbtool::usage_error(("not a record number: " + words[i]).c_str());
            return false;
        }
        numbers->push_back(uint32_t(n));
    }
    if (numbers->empty()) *status = dbtool::usage_error("give at least one record number");
    return !numbers->empty();
}

// "0 @n@ dict" with the shared dictionary's name, kept as the text of its
// registry record, so that the printed text imports it under the same name.
void print_shared_root(DbHandle db, uint16_t number) {
    RecordBuffer buffer;
    record_buffer_init(&buffer, 0);
    // The registry keeps each name under the container's own number, so container 32050 takes its
    // name from record 32050. The 0 ends the list of numbers.
    const uint32_t list[2] = {number, 0};
    std::string name;
    // A failed read is not an error here: the name stays empty and the line becomes "0 @32050@
    // dict" with nothing after it.
    if (record_read(db, 0, SHARED_REGISTRY_CONTAINER, list, &buffer) == 0 && buffer.tree)
        name = dbtool::value_text(buffer.tree);
    record_buffer_free(&buffer);
    std::printf("0 @%u@ dict%s%s\n", unsigned(number), name.empty() ? "" : " ", name.c_str());
}

int cmd_dict(dbtool::Args& args) {
    if (args.positional().size() != 1) return dbtool::usage_error("dict takes one FILE");
    Session s;
    if (ErrorCode e = s.open(args, args.positional()[0], true)) return dbtool::fail(e);
    dbtool::DictView dict;
    if (ErrorCode e = dict.load(s.db)) return dbtool::fail(e);
    CursorHandle cursor = nullptr;
    ErrorCode e = cursor_init(s.db, 0, DICTIONARY_CONTAINER, &cursor);
    if (!e) e = cursor_config(cursor, 0xFFFF, 0);
    // An error from setting the cursor up skips the loop and reaches the ERR_EOF test below, as
    // does a failed step. Running off the end is the one good outcome, so any other status fails
    // the command.
    for (bool first = true; !e; first = false) {
        Node* root = nullptr;
        e = first ? cursor_first(cursor, &root, &s.pool) : cursor_next(cursor, &root, &s.pool);
        if (!e) dbtool::print_record(dict, root, stdout, true);
        pool_reset(&s.pool, nullptr);
    }
    cursor_free(&cursor);
    if (e != ERR_EOF) return dbtool::fail(e);
    // Imported shared dictionaries, as the "dict" definitions that import
    // them: each definition one level deeper under "0 @n@ dict".
    for (uint16_t n = 32050; n <= 32349; ++n) {
        // The loop tries the 300 numbers from 32050 to 32349. One for which no cursor can be set
        // up is passed over, so gaps do not end the listing.
        if (cursor_init(s.db, 0, n, &cursor)) continue;
        e = cursor_config(cursor, 0xFFFF, 0);
        for (bool first = true; !e; first = false) {
            Node* root = nullptr;
            e = first ? cursor_first(cursor, &root, &s.pool) : cursor_next(cursor, &root, &s.pool);
            if (e) break;
            // Printed only once a first record has been read, so an empty container leaves no
            // heading without definitions under it.
            if (first) print_shared_root(s.db, n);
            char* text = nullptr;
            size_t size = 0;
            // The record goes to memory first because its level numbers must change before it is
            // printed. The text is complete only after fclose, and the buffer then belongs to this
            // loop, which frees it.
            std::FILE* mem = open_memstream(&text, &size);
            if (!mem) return dbtool::fail(ERR_MEMORY);
            dbtool::print_record(dict, root, mem, true);
            std::fclose(mem);
            for (char* line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
                // Splits the line into indent, level and rest, then puts one blank in front and
                // adds 1 to the level: a line "1 Name" indented by two blanks comes out as "2
                // Name" indented by three. A line that does not start with a number is only
                // indented.
                char* p = line + std::strspn(line, " \t");
                char* end = nullptr;
                const unsigned long level = std::strtoul(p, &end, 10);
                if (end != p) std::printf(" %.*s%lu%s\n", int(p - line), line, level + 1, end);
                else std::printf(" %s\n", line);
            }
            std::free(text);
            pool_reset(&s.pool, nullptr);
        }
        cursor_free(&cursor);
        if (e != ERR_EOF) return dbtool::fail(e);
    }
    return 0;
}

// put and load: records from standard input, added in one transaction.
int add_records(dbtool::Args& args, bool single) {
    uint16_t container = 0;
    int status = 0;
    if (!container_option(args, &container, &status)) return status;
    uint32_t number = 0;
    std::string value;
    // Only put looks at --number, since one number cannot serve several records. A number of 0
    // stands for not given.
    if (single && args.option("--number", value)) {
        unsigned long n = 0;
        if (!dbtool::parse_number(value, 0xFFFFFFFDul, &n) || n == 0)
            return dbtool::usage_error("--number needs a record number");
        number = uint32_t(n);
    }
    if (args.positional().size() != 1)
        return dbtool::usage_error(single ? "put takes one FILE" : "load takes one FILE");
    Session s;
    if (ErrorCode e = s.open(args, args.positional()[0], false)) return dbtool::fail(e);
    dbtool::DictView dict;
    if (ErrorCode e = dict.load(s.db)) return dbtool::fail(e);
    std::vector<Node*> records;
    size_t failed = 0;
    // The whole input is parsed before the transaction begins, so a record that does not read
    // leaves the database as it was.
    if (ErrorCode e = dbtool::parse_records(dict, dbtool::read_stdin(), &s.pool, &records, &failed)) {
        std::fprintf(stderr, "dbtool: record %zu of the input does not read\n", failed);
        return dbtool::fail(e);
    }
    if (records.empty()) return dbtool::usage_error("no record on standard input");
    if (single && records.size() != 1) return dbtool::usage_error("put takes exactly one record");
    // A container below 32000 may be kept in a store file: naming it as the
    // store finds it through the catalog (or in the file itself).
    const uint32_t store = container < 32000 ? container : 0;
    TransHandle trans = nullptr;
    if (ErrorCode e = trans_begin(s.db, store, TRANS_TYPE_UPDATE, 10, &trans)) return dbtool::fail(e);
    std::vector<uint32_t> added;
    for (size_t i = 0; i < records.size(); ++i) {
        // Goes in as the wanted number, or as 0 for load and for a put without --number, and
        // afterwards holds the number the record got.
        uint32_t n = single ? number : 0;
        if (ErrorCode e = record_add(s.db, store, container, &n, records[i], 0)) {
            // Aborting drops the records added earlier in this run too, so a load is all or
            // nothing.
            trans_abort(&trans);
            std::fprintf(stderr, "dbtool: record %zu of the input was refused; nothing added\n",
                         i + 1);
            return dbtool::fail(e);
        }
        added.push_back(n);
    }
    if (ErrorCode e = trans_commit(&trans)) return dbtool::fail(e);
    // Numbers are printed only after the commit, so a script reading them does not see one that
    // was rolled back.
    for (uint32_t n : added) std::printf("%u\n", unsigned(n));
    return 0;
}

int cmd_put(dbtool::Args& args) { return add_records(args, true); }
int cmd_load(dbtool::Args& args) { return add_records(args, false); }

int cmd_get(dbtool::Args& args) {
    uint16_t container = 0;
    int status = 0;
    if (!container_option(args, &container, &status)) return status;
    std::vector<uint32_t> numbers;
    if (args.positional().empty()) return dbtool::usage_error("get takes FILE NUMBER...");
    if (!numbers_of(args.positional(), &numbers, &status)) return status;
    Session s;
    if (ErrorCode e = s.open(args, args.positional()[0], true)) return dbtool::fail(e);
    dbtool::DictView dict;
    if (ErrorCode e = dict.load(s.db)) return dbtool::fail(e);
    // One number at a time, so that every record found is printed before a
    // missing one ends the command.
    for (uint32_t n : numbers) {
        RecordBuffer buffer;
        record_buffer_init(&buffer, 0);
        const uint32_t list[2] = {n, 0};
        ErrorCode e = record_read(s.db, 0, container, list, &buffer);
        // The tree belongs to the buffer, so it is printed before the buffer is freed. The free
        // comes before the status test so that a failed read releases the buffer too.
        if (!e && buffer.tree) dbtool::print_record(dict, buffer.tree, stdout, true);
        record_buffer_free(&buffer);
        if (e) {
            std::fprintf(stderr, "dbtool: record %u\n", unsigned(n));
            return dbtool::fail(e);
        }
    }
    return 0;
}

int cmd_delete(dbtool::Args& args) {
    uint16_t container = 0;
    int status = 0;
    if (!container_option(args, &container, &status)) return status;
    std::vector<uint32_t> numbers;
    if (args.positional().empty()) return dbtool::usage_error("delete takes FILE NUMBER...");
    if (!numbers_of(args.positional(), &numbers, &status)) return status;
    Session s;
    if (ErrorCode e = s.open(args, args.positional()[0], false)) return dbtool::fail(e);
    TransHandle trans = nullptr;
    if (ErrorCode e = trans_begin(s.db, 0, TRANS_TYPE_UPDATE, 10, &trans)) return dbtool::fail(e);
    for (uint32_t n : numbers) {
        // The first refusal aborts the transaction, so records deleted before it in this run are
        // kept as well.
        if (ErrorCode e = record_delete(s.db, 0, container, n, 0)) {
            trans_abort(&trans);
            std::fprintf(stderr, "dbtool: record %u; nothing deleted\n", unsigned(n));
            return dbtool::fail(e);
        }
    }
    if (ErrorCode e = trans_commit(&trans)) return dbtool::fail(e);
    return 0;
}

// A macro rather than a constant, because only literals standing next to each other join into one
// string, and the help texts of put, load and get are put together that way.
#define RECORD_SYNTAX \
    "  Records are written as in dictionary text, one line per field with its level:\n" \
    "    0 ItemRec\n" \
    "      1 Name \"Photos\"\n" \
    "      1 ParentFolderId 0\n" \
    "  Field names come from the dictionary (or TAG_<n>); each value is read as its\n" \
    "  field's type: numbers, @n@ or n for context, hex digits for binary, real and blob,\n" \
    "  YYYY-MM-DD, H:MM:SS.hh or both for dates, times and timestamps. Text is quoted on\n" \
    "  output; a line end inside a text value is printed as a blank."

dbtool::Register reg_dict({"dict", "print the dictionary's definitions as dictionary text",
                           "dbtool dict FILE [--password P]\n"
                           "  Prints every definition in dictionary text that create --dict reads.",
                           cmd_dict});
dbtool::Register reg_put({"put", "add one record from standard input, print its number",
                          "dbtool put FILE [--container N] [--number N] [--password P]\n" RECORD_SYNTAX, cmd_put});
dbtool::Register reg_load({"load", "add every record on standard input in one transaction",
                           "dbtool load FILE [--container N] [--password P]\n" RECORD_SYNTAX, cmd_load});
dbtool::Register reg_get({"get", "print records by number",
                          "dbtool get FILE [--container N] NUMBER... [--password P]\n" RECORD_SYNTAX,
                          cmd_get});
dbtool::Register reg_delete({"delete", "delete records by number in one transaction",
                             "dbtool delete FILE [--container N] NUMBER... [--password P]",
                             cmd_delete});

} // namespace
