// dbtool check: verify a database file without changing it.
#include <cstdio>
#include <string>

#include "commands.h"

namespace {

// Hands the file named on the command line to db_check, which calls back with the text of each
// problem, and turns the outcome into an exit code. A status from db_check goes through
// dbtool::fail, a nonzero problem count gives 1, and 0 is returned only after ok is printed.
int cmd_check(dbtool::Args& args) {
    std::string password;
    const bool hasPassword = args.option("--password", password);
    if (args.positional().size() != 1) return dbtool::usage_error("check takes one FILE");
    uint32_t problems = 0;
    // Without the option the password goes in as null, which keeps it apart from an empty one. The
    // callback needs no context, so null goes there too.
    ErrorCode s = db_check(
        args.positional()[0].c_str(), hasPassword ? password.c_str() : nullptr,
        [](const char* problem, void*) { std::printf("%s\n", problem); }, nullptr, &problems);
    if (s) return dbtool::fail(s);
    if (problems) {
        std::printf("%u problem%s\n", problems, problems == 1 ? "" : "s");
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

dbtool::Register
    reg_check({"check", "verify a database file",
               "dbtool check FILE [--password TEXT]\n"
               "  Verifies the header, the log header's checksums, every block's checksum and\n"
               "  header, the free list with its markers and counts, the chain of\n"
               "  logical-file blocks, every B-tree, that every record decodes and passes the\n"
               "  dictionary's checks, and that every index holds exactly the keys its\n"
               "  records produce. Prints 'ok' and exits 0, or one line per problem and\n"
               "  exits 1. A file that does not open gives its error and exits 1.",
               cmd_check});

} // namespace
