// dbtool shrink: make a database file shorter, the way the gallery does after
// deletes (128 blocks at a time, for as long as a call frees more than 127).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "commands.h"

namespace {

// Opens one database, has the engine free blocks in steps and prints the file size on both sides
// of that loop, holding back the status of a failed step until everything is closed and the totals
// are printed.
constexpr uint32_t kStep = 128;

// -1 stands for a file that stat cannot reach; it is printed as it is and does not fail the
// command.
long long size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

int cmd_shrink(dbtool::Args& args) {
    std::string password;
    const bool hasPassword = args.option("--password", password);
    if (args.positional().size() != 1) return dbtool::usage_error("shrink takes one FILE");
    const std::string path = args.positional()[0];
    DbEnvHandle env = nullptr;
    if (ErrorCode s = env_start(0, nullptr, &env)) return dbtool::fail(s);
    DbHandle db = nullptr;
    ErrorCode s =
        db_open(env, path.c_str(), hasPassword ? password.c_str() : nullptr, 0, &db, nullptr);
    if (s) {
        env_end(&env);
        return dbtool::fail(s);
    }
    const long long before = size_of(path);
    uint32_t total = 0, freed = 0;
    // A step short of kStep ends the loop: steps of 128, 128 and 44 blocks stop it after the third
    // call with a total of 300.
    do {
        s = db_reduce_size(db, 0, kStep, &freed);
        total += freed;
    } while (!s && freed >= kStep);
    const long long after = size_of(path);
    // The database is closed before the environment it was opened in, and a failed step is
    // reported ahead of a failed close.
    ErrorCode c = db_close(&db);
    env_end(&env);
    std::printf("before: %lld bytes\nafter: %lld bytes\nblocks freed: %u\n", before, after, total);
    if (s) return dbtool::fail(s);
    if (c) return dbtool::fail(c);
    return 0;
}

dbtool::Register
    reg_shrink({"shrink", "make a database file shorter",
                "dbtool shrink FILE [--password TEXT]\n"
                "  Moves the blocks at the end of the file into free blocks nearer its start and\n"
                "  cuts the file, 128 blocks at a time for as long as a step frees them all (as\n"
                "  the gallery does after deletes). Prints the file size before and after and\n"
                "  the number of blocks freed.",
                cmd_shrink});

} // namespace
