// dbtool create and info: make a database file, show its header.
#include <string>

#include "commands.h"

namespace {

// Carries out the create and info commands of dbtool, each reached through a Register object near
// the end. Both check their arguments first and only then start an environment, create or open one
// database inside it, and on success close that again. The environment sits in Env, whose
// destructor ends it on each return path, early errors included, so a command has no call of its
// own to make for that.
struct Env {
    DbEnvHandle env = nullptr;
    ~Env() { env_end(&env); }
};

int cmd_create(dbtool::Args& args) {
    // The braces zero the fields not set below, so db_create gets defined values for them. The
    // four defaults stand unless an option replaces them; with 2048-byte blocks, 8 log blocks come
    // to 16384 bytes.
    CreateParams params{};
    params.blockSize = 2048;
    params.logBlocks = 8;
    params.extBlocks = 16;
    params.version = 200;
    std::string value, password, dictionary;
    unsigned long n = 0;
    // Each row ties an option to the 16-bit field it fills. The limit of 65535 keeps the narrowing
    // cast in the loop from cutting a value off, so a new row needs a limit that fits its field.
    struct {
        const char* name;
        unsigned long max;
        uint16_t* field;
    } numbers[] = {{"--block-size", 65535, &params.blockSize},
                   {"--log-blocks", 65535, &params.logBlocks},
                   {"--ext-blocks", 65535, &params.extBlocks},
                   {"--version", 65535, &params.version}};
    for (const auto& o : numbers) {
        if (!args.option(o.name, value)) continue;
        if (!dbtool::parse_number(value, o.max, &n))
            return dbtool::usage_error((std::string(o.name) + " needs a number").c_str());
        *o.field = uint16_t(n);
    }
    // The table checks only the range, so --version 150 gets through the loop and is turned away
    // here.
    if (params.version != 113 && params.version != 200)
        return dbtool::usage_error("--version is 113 or 200");
    const bool hasPassword = args.option("--password", password);
    params.noKey = args.flag("--no-key") ? 1 : 0;
    const bool hasDictionary = args.option("--dict", dictionary);
    if (args.positional().size() != 1) return dbtool::usage_error("create takes one FILE");

    Env e;
    if (ErrorCode s = env_start(0, nullptr, &e.env)) return dbtool::fail(s);
    DbHandle db = nullptr;
    // An absent password or dictionary goes in as a null pointer, not as an empty string.
    ErrorCode s =
        db_create(e.env, args.positional()[0].c_str(), hasPassword ? password.c_str() : nullptr, 0,
                  hasDictionary ? dictionary.c_str() : nullptr, nullptr, &params, &db);
    if (s) return dbtool::fail(s);
    // Closing can fail too, and the exit code then reports failure even though db_create
    // succeeded.
    if ((s = db_close(&db))) return dbtool::fail(s);
    return 0;
}

int cmd_info(dbtool::Args& args) {
    std::string password;
    const bool hasPassword = args.option("--password", password);
    if (args.positional().size() != 1) return dbtool::usage_error("info takes one FILE");
    Env e;
    if (ErrorCode s = env_start(0, nullptr, &e.env)) return dbtool::fail(s);
    DbHandle db = nullptr;
    ErrorCode s =
        db_open(e.env, args.positional()[0].c_str(), hasPassword ? password.c_str() : nullptr,
                DB_OPEN_READ_ONLY, &db, nullptr);
    if (s) return dbtool::fail(s);
    DbHeaderInfo h{};
    if ((s = db_header_info(db, &h))) return dbtool::fail(s);
    // The version is held in hundredths: 113 prints as 1.13, and 200 as 2.00 because of the
    // two-digit padding.
    std::printf("version: %u.%02u\n", h.version / 100u, h.version % 100u);
    std::printf("block size: %u\n", h.blockSize);
    std::printf("first block: %u\n", h.firstBlock);
    std::printf("second block: %u\n", h.secondBlock);
    std::printf("log area offset: %u\n", h.logAreaOffset);
    std::printf("log area size: %u\n", h.logAreaSize);
    std::printf("extension size: %u\n", h.extensionSize);
    std::printf("key: %s\n", h.hasKey ? "yes" : "no");
    std::printf("password record version: %u\n", h.passwordVersion);
    std::printf("end of file: %u\n", h.endOfFile);
    std::printf("free blocks: %u\n", h.freeBlocks);
    std::printf("transaction number: %u\n", h.transactionNumber);
    std::printf("update in progress: %s\n", h.updateInProgress ? "yes" : "no");
    if ((s = db_close(&db))) return dbtool::fail(s);
    return 0;
}

dbtool::Register reg_create(
    {"create", "make a new database file",
     "dbtool create FILE [--block-size N] [--log-blocks N] [--ext-blocks N] [--version 113|200]\n"
     "                   [--password TEXT] [--no-key] [--dict TEXTFILE]\n"
     "  Makes a new database file (block size rounded to 1024-16384; log and extension sizes\n"
     "  in blocks). Without a password a version 200 database is keyed with the default\n"
     "  value unless --no-key is given. --dict names a dictionary file (text or binary)\n"
     "  whose definitions the new database takes; a definition that does not compile\n"
     "  leaves no file.",
     cmd_create});
dbtool::Register
    reg_info({"info", "show the header fields of a database file",
              "dbtool info FILE [--password TEXT]\n"
              "  Opens the file read-only and prints one 'name: value' line per\n"
              "  header field. A file shorter than 2048 bytes, or whose version reads\n"
              "  0.00, may still be being written: it is retried for about 14 seconds.",
              cmd_info});

} // namespace
