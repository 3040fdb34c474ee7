// The table of dbtool commands and the small helpers they share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dbtool {

// The arguments after the command name: options ("--name value" or "--flag")
// and positional words, in order.
class Args {
  public:
    Args(int argc, char** argv) : words_(argv, argv + argc) {}
    // Takes "--name VALUE" out of the arguments; false when absent.
    bool option(const char* name, std::string& value);
    // Takes "--name" out of the arguments; false when absent.
    bool flag(const char* name);
    const std::vector<std::string>& positional() const { return words_; }

  private:
    std::vector<std::string> words_;
};

struct Command {
    const char* name;
    const char* summary;
    const char* help;
    int (*run)(Args& args);
};

// Every command file registers its commands with a static Register object:
//   static dbtool::Register reg({"name", "summary", "help", run});
const std::vector<Command>& commands();
struct Register {
    explicit Register(Command c);
};

// A whole decimal number within [0, max]; false for anything else.
bool parse_number(const std::string& text, unsigned long max, unsigned long* out);
// Prints "error 0xC03E ERR_NOT_UNIQUE" on standard error and returns 1.
int fail(ErrorCode status);
// Prints "dbtool: MESSAGE" on standard error and returns 2 (usage errors).
int usage_error(const char* message);

} // namespace dbtool
