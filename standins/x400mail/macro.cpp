/*
 * Reads a command text in one pass from left to right, with a single index that the loops and the
 * blank skipper all move forward. Each turn of the outer loop takes one bracketed command: its
 * name, then its arguments if a parenthesis follows, then the closing bracket. A command is added
 * to the output only once it is complete, so a fault leaves just the earlier ones there.
 */
#include "macro.h"

namespace x400 {

bool parse_commands(const std::string& text, std::vector<Command>* out) {
    size_t i = 0, n = text.size();
    auto skip_blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    for (;;) {
        skip_blanks();
        // A zero byte ends the text like its real end, and an empty text succeeds with no
        // commands.
        if (i >= n || text[i] == '\0') return true;
        if (text[i] != '[') return false;
        ++i;
        Command c;
        while (i < n && text[i] != '(' && text[i] != ']')
            c.name.push_back(text[i++]);
        if (i >= n || c.name.empty()) return false;
        if (text[i] == '(') {
            ++i;
            skip_blanks();
            // "()" gives no arguments, whereas "(,)" gives two empty ones.
            if (i < n && text[i] == ')') {
                ++i;
            } else {
                for (;;) {
                    skip_blanks();
                    std::string arg;
                    if (i < n && text[i] == '"') {
                        ++i;
                        bool closed = false;
                        while (i < n) {
                            if (text[i] == '\\' && i + 1 < n && text[i + 1] == '"') {
                                arg.push_back('"');
                                i += 2;
                            } else if (text[i] == '"') {
                                ++i;
                                closed = true;
                                break;
                            } else {
                                arg.push_back(text[i++]);
                            }
                        }
                        if (!closed) return false;
                    } else {
                        // Stopping at ']' as well makes "(1,2]" fail below for want of its ')'.
                        while (i < n && text[i] != ',' && text[i] != ')' && text[i] != ']')
                            arg.push_back(text[i++]);
                        // Only unquoted arguments lose their trailing spaces; quoted ones keep
                        // them.
                        while (!arg.empty() && arg.back() == ' ')
                            arg.pop_back();
                    }
                    c.args.push_back(arg);
                    skip_blanks();
                    if (i < n && text[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < n && text[i] == ')') {
                        ++i;
                        break;
                    }
                    return false;
                }
            }
        }
        if (i >= n || text[i] != ']') return false;
        ++i;
        out->push_back(std::move(c));
    }
}

} // namespace x400
