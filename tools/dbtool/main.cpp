// dbtool: look inside and work on engine database files from the command line.
//
// Every failing command prints the engine status on standard error as
// "error 0xC03E ERR_NOT_UNIQUE" (the name only where the status has one) and
// exits 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

const dbtool::Command* find_command(const char* name) {
    for (const auto& c : dbtool::commands())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

void usage(FILE* out) {
    std::fprintf(out, "usage: dbtool COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& c : dbtool::commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'dbtool COMMAND --help' describes one command.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return argc < 2 ? 1 : 0;
    }
    const dbtool::Command* cmd = find_command(argv[1]);
    if (!cmd) {
        std::fprintf(stderr, "dbtool: unknown command '%s'\n", argv[1]);
        usage(stderr);
        return 2;
    }
    if (argc > 2 && (!std::strcmp(argv[2], "--help") || !std::strcmp(argv[2], "-h"))) {
        std::printf("%s\n", cmd->help);
        return 0;
    }
    dbtool::Args args(argc - 2, argv + 2);
    return cmd->run(args);
}
