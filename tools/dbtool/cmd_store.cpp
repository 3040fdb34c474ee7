// dbtool store create: make a store file for a container of a database and
// enter it in the database's store catalog.
//
// Passwords never appear on the command line: each is named by the
// environment variable that holds it.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "commands.h"
#include "engine/store.h"

namespace {

// Turns the arguments of one command into a single store_create call on an opened database.
// Options are taken out of the arguments first, then the words left over are counted and
// range-checked, then the dictionary file is read. The engine is started only after all that, so a
// usage error touches no database. From there on a Session holds the two handles, and its
// destructor closes the database before the environment on every return path.
struct Session {
    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    ~Session() {
        db_close(&db);
        env_end(&env);
    }
};

// "--NAME VAR": the value of environment variable VAR. Absent option: true
// with *present false; a variable that is not set: false after a usage error.
bool password_from_env(dbtool::Args& args, const char* option, std::string* out, bool* present,
                       int* status) {
    std::string var;
    *present = args.option(option, var);
    if (!*present) return true;
    // A variable that is set but empty passes: out becomes empty and present stays true, so the
    // engine gets a pointer to empty text instead of null.
    const char* value = std::getenv(var.c_str());
    if (!value) {
        *status = dbtool::usage_error(
            (std::string(option) + ": environment variable " + var + " is not set").c_str());
        return false;
    }
    *out = value;
    return true;
}

int store_create_command(dbtool::Args& args) {
    CreateParams params{};
    // Of these four values only blockSize can be replaced, by --block-size; the others go to the
    // engine as set here.
    params.blockSize = 2048;
    params.logBlocks = 8;
    params.extBlocks = 16;
    params.version = 200;
    std::string value;
    unsigned long n = 0;
    if (args.option("--block-size", value)) {
        // 65535 is the largest uint16_t, so the cast below keeps the number as typed.
        if (!dbtool::parse_number(value, 65535, &n))
            return dbtool::usage_error("--block-size needs a number");
        params.blockSize = uint16_t(n);
    }
    params.noKey = args.flag("--no-key") ? 1 : 0;
    std::string password, parentPassword, dictFile;
    bool hasPassword = false, hasParentPassword = false;
    int status = 0;
    if (!password_from_env(args, "--password-env", &password, &hasPassword, &status) ||
        !password_from_env(args, "--parent-password-env", &parentPassword, &hasParentPassword,
                           &status))
        return status;
    const bool hasDict = args.option("--dict", dictFile);

    // Has to come after every option and flag call, because positional() returns whatever words
    // are still there. With --no-key not yet taken, a correct command line would count six words
    // instead of five.
    const auto& words = args.positional();
    if (words.size() != 5 || words[0] != "create")
        return dbtool::usage_error("usage: dbtool store create FILE CONTAINER AREA NAME");
    // The upper limit lies just below 32000, the container that records.cpp reads the dictionary
    // from. parse_number lets 0 through, hence the separate test.
    unsigned long container = 0, area = 0;
    if (!dbtool::parse_number(words[2], 31999, &container) || container == 0)
        return dbtool::usage_error("CONTAINER is a number 1-31999");
    if (!dbtool::parse_number(words[3], 65535, &area) || area == 0)
        return dbtool::usage_error("AREA is a number 1-65535");
    std::string dictionary;
    if (hasDict) {
        std::ifstream in(dictFile, std::ios::binary);
        if (!in) return dbtool::usage_error(("cannot read " + dictFile).c_str());
        dictionary.assign(std::istreambuf_iterator<char>(in), {});
    }

    Session s;
    if (ErrorCode e = env_start(0, nullptr, &s.env)) return dbtool::fail(e);
    if (ErrorCode e = db_open(s.env, words[1].c_str(),
                              hasParentPassword ? parentPassword.c_str() : nullptr, 0, &s.db,
                              nullptr)) {
        std::fprintf(stderr, "dbtool: cannot open %s\n", words[1].c_str());
        return dbtool::fail(e);
    }
    if (ErrorCode e = store_create(s.db, uint32_t(container), words[4].c_str(), uint16_t(area),
                                   hasPassword ? password.c_str() : nullptr,
                                   hasDict ? dictionary.c_str() : nullptr, &params)) {
        std::fprintf(stderr, "dbtool: store for container %lu not made\n", container);
        return dbtool::fail(e);
    }
    // The Session destructor ignores the status of db_close, so the close that ends a successful
    // run is made here, where a failure still becomes the exit status.
    if (ErrorCode e = db_close(&s.db)) return dbtool::fail(e);
    return 0;
}

// The subcommand must come first: the options are still among the words here, so 'store --no-key
// create ...' has '--no-key' at position 0 and is refused.
int cmd_store(dbtool::Args& args) {
    if (args.positional().empty() || args.positional()[0] != "create")
        return dbtool::usage_error("store needs a subcommand: create");
    return store_create_command(args);
}

dbtool::Register reg_store(
    {"store", "make a store file for a container",
     "dbtool store create FILE CONTAINER AREA NAME [--dict TEXTFILE] [--block-size N]\n"
     "                    [--no-key] [--password-env VAR] [--parent-password-env VAR]\n"
     "  Makes the store file NAME (a plain file name of at most 12 characters) in the\n"
     "  directory of area AREA of database FILE, for container CONTAINER (1-31999, not\n"
     "  one of FILE's own), with the definitions of the dictionary file TEXTFILE, and\n"
     "  enters it in FILE's store catalog. Records of that container then go to the\n"
     "  store ('dbtool put FILE --container CONTAINER'). Passwords are read from the\n"
     "  environment variables named: --password-env the store's (kept in the catalog),\n"
     "  --parent-password-env FILE's. A failure leaves no store file and no catalog\n"
     "  entry and prints the engine status.",
     cmd_store});

} // namespace
