// The dbtool command table and the helpers every command uses.
#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dbtool {

// Keeps the table of commands and the argument, number and error helpers they call. Each option or
// flag call removes what it matched from words_, so the words left are purely positional only once
// a command has asked for all its options. Static Register objects fill the table before main
// looks a command up.
bool Args::option(const char* name, std::string& value) {
    // An option name standing last has no value after it, so it is not matched and stays among the
    // words.
    for (size_t i = 0; i + 1 < words_.size(); ++i) {
        if (words_[i] == name) {
            value = words_[i + 1];
            words_.erase(words_.begin() + long(i), words_.begin() + long(i) + 2);
            return true;
        }
    }
    return false;
}

bool Args::flag(const char* name) {
    for (size_t i = 0; i < words_.size(); ++i) {
        if (words_[i] == name) {
            words_.erase(words_.begin() + long(i));
            return true;
        }
    }
    return false;
}

bool parse_number(const std::string& text, unsigned long max, unsigned long* out) {
    // Digits only, since strtoul would also accept leading blanks and a sign; ten characters are
    // enough for 4294967295.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (errno || v > max) return false;
    *out = v;
    return true;
}

int fail(ErrorCode status) {
    const char* n = error_name(status);
    if (n) std::fprintf(stderr, "error 0x%04X %s\n", unsigned(status), n);
    else std::fprintf(stderr, "error 0x%04X\n", unsigned(status));
    return 1;
}

int usage_error(const char* message) {
    std::fprintf(stderr, "dbtool: %s\n", message);
    return 2;
}

namespace {

// A static inside the function is built on the first call, whichever file's Register happens to
// run first.
std::vector<Command>& table() {
    static std::vector<Command> t;
    return t;
}

int cmd_version(Args& args) {
    if (!args.positional().empty()) return usage_error("version takes no arguments");
    std::printf("dbtool 0.1 (database versions 1.10-1.13 and 2.00)\n");
    return 0;
}

Register reg_version({"version", "print the tool's version and the database versions it reads",
                      "dbtool version\n  Prints the tool's version.", cmd_version});

} // namespace

Register::Register(Command c) { table().push_back(c); }

const std::vector<Command>& commands() { return table(); }

} // namespace dbtool
