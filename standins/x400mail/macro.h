// The X.400 mail program's macro language: a command text holds one or more
// bracketed commands, "[Name(arg,arg)]", whose arguments are numbers or
// double-quoted strings. Inside a string a backslash before a double quote
// stands for the quote; every other backslash is itself.
#pragma once

#include <string>
#include <vector>

namespace x400 {

struct Command {
    std::string name;
    std::vector<std::string> args;
};

// The commands of a text in order; false (with the commands parsed before the
// fault) when the text is malformed.
bool parse_commands(const std::string& text, std::vector<Command>* out);

} // namespace x400
