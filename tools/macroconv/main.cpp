// macroconv: translate macro commands through a conversion database, and look
// into or edit such a database. Everything goes through the engine's exports.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <strings.h>
#include <string>
#include <vector>

#include "import.h"
#include "macroconv/macroconv.h"

namespace {

// Runs two modes over the engine's exported calls, which work on one current database named by
// SetDBName. The translate mode passes commands through TranslateCommand and prints what comes
// back. The db mode opens the database, hands the command to db_read or db_write, and alone
// decides at the end whether changes are saved, so neither helper closes anything. Exit statuses
// are 0 for success, 1 for a failed operation and 2 for wrong usage.
const char* const kHelp =
    "usage: macroconv translate DB [COMMAND...]\n"
    "       macroconv db DB COMMAND [ARGS...]\n"
    "\n"
    "translate DB [COMMAND...]\n"
    "    Translates each COMMAND (or, without any, each line of standard input) with\n"
    "    the conversion database DB. The command name is the text before the first\n"
    "    '('. Prints the translated lines, or \"error N\" with the translation error\n"
    "    (2: the command could not be parsed, 3: no template fits, 4: the translation\n"
    "    is too long); the exit status is 1 when any command failed.\n"
    "    example: macroconv translate samples/macros/macros.db 'COPY(\"a.txt\";\"b.txt\")'\n"
    "\n"
    "db DB list [GROUP [SECTION]]\n"
    "    Lists the groups, a group's sections, or a section's items as 'name = value'.\n"
    "    example: macroconv db samples/macros/macros.db list COPY Templates\n"
    "db DB get GROUP SECTION ITEM\n"
    "    Prints the text of one item.\n"
    "    example: macroconv db samples/macros/macros.db get COPY Templates Standard\n"
    "db DB set GROUP SECTION ITEM VALUE\n"
    "    Creates what is missing and stores VALUE (the file is made if needed).\n"
    "    example: macroconv db my.db set BEEP Plain 1 'Sound.Beep()'\n"
    "db DB delete GROUP [SECTION [ITEM]]\n"
    "    Deletes a group, a section or an item.\n"
    "    example: macroconv db my.db delete BEEP Plain 1\n"
    "db DB import TEXTFILE\n"
    "    Adds the groups, sections and items of a text description:\n"
    "        # comment\n"
    "        group COPY\n"
    "        section Templates\n"
    "        Standard = COPY(Source:CharExp;Dest:CharExp)\n"
    "    Nothing is saved when the description has an error.\n"
    "    example: macroconv db my.db import samples/macros/macros.txt\n";

int usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

// The list is a row of zero-terminated names. len is the length of the name just read, so len + 1
// steps over the name and its terminator: 5 bytes for 'COPY'. A non-zero return ends the list.
std::vector<std::string> split_list(const char* list) {
    std::vector<std::string> names;
    char name[MC_LIST_NAME_SIZE];
    WORD len = 0;
    while (GetDBListItem(name, list, &len) == 0) {
        names.emplace_back(name);
        list += len + 1;
    }
    return names;
}

// A null group asks for the groups and a null section for the sections of group; with both given
// the result is the item names of that section.
std::vector<std::string> list(const char* group, const char* section) {
    std::string g = group ? group : "", s = section ? section : "";
    std::vector<char> buf(4 * 1024 * 1024);
    GetDBInfo(group ? g.data() : nullptr, section ? s.data() : nullptr, nullptr, buf.data(),
              int(buf.size()));
    return split_list(buf.data());
}

// Compares without regard to case, so 'templates' on the command line finds 'Templates'.
bool contains(const std::vector<std::string>& names, const char* name) {
    for (const auto& n : names)
        if (strcasecmp(n.c_str(), name) == 0) return true;
    return false;
}

std::string read_value(const char* group, const char* section, const char* item) {
    std::string g = group, s = section, i = item;
    // A result that fills the buffer up to the terminator may have been cut, so the read is
    // repeated with twice the room: 65535 characters in the first 65536 bytes lead to a second try
    // with 131072. At 64 MB the result is taken as it is.
    for (size_t size = 64 * 1024;; size *= 2) {
        std::vector<char> buf(size);
        int n = GetDBInfo(g.data(), s.data(), i.data(), buf.data(), int(size));
        if (size_t(n) < size - 1 || size >= 64u * 1024 * 1024) return std::string(buf.data(), size_t(n));
    }
}

bool group_exists(const char* group) {
    std::string g = group;
    return IsGroup(g.data()) == 1;
}

bool section_exists(const char* group, const char* section) {
    return group_exists(group) && contains(list(group, nullptr), section);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "macroconv: %s\n", message.c_str());
    return 1;
}

int translate_one(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    std::string text = line.substr(start);
    // Without a '(' find returns npos and the whole text is the name. For 'COPY (a;b)' the cut
    // leaves 'COPY' with a blank behind it, which the next line removes.
    std::string name = text.substr(0, text.find('('));
    name.erase(name.find_last_not_of(" \t") + 1);
    const char* out = TranslateCommand(text.c_str(), name.c_str());
    // An empty translation is not an error by itself; it counts as one only together with an error
    // code.
    if (!*out && GetTranslationError() != MC_OK) {
        std::printf("error %d\n", GetTranslationError());
        return 1;
    }
    std::fputs(out, stdout);
    return 0;
}

int translate(const char* db, int argc, char** argv) {
    if (!SetDBName(db)) return fail("database name too long");
    // Opened only to report a bad path once, ahead of all commands, and closed again without
    // saving. The translations then run with just the name set.
    if (!OpenDB()) return fail(std::string("cannot open database ") + db);
    CloseNoSaveDB();
    int status = 0;
    if (argc == 0) {
        std::string line;
        while (std::getline(std::cin, line)) status |= translate_one(line);
    }
    // A failed command does not stop the ones after it; or-ing keeps its 1 in the exit status.
    for (int i = 0; i < argc; ++i) status |= translate_one(argv[i]);
    return status;
}

int db_read(const std::string& cmd, int argc, char** argv) {
    if (cmd == "list") {
        if (argc > 2) return usage();
        const char* group = argc > 0 ? argv[0] : nullptr;
        const char* section = argc > 1 ? argv[1] : nullptr;
        if (group && !group_exists(group)) return fail(std::string("no group ") + group);
        if (section && !section_exists(group, section))
            return fail(std::string("no section ") + section);
        for (const auto& n : list(group, section)) {
            if (section) std::printf("%s = %s\n", n.c_str(), read_value(group, section, n.c_str()).c_str());
            else std::printf("%s\n", n.c_str());
        }
        return 0;
    }
    if (argc != 3) return usage();
    // Checked level by level, so that a missing item gives 'not found' and exit status 1 instead
    // of whatever read_value returns for it.
    if (!section_exists(argv[0], argv[1]) || !contains(list(argv[0], argv[1]), argv[2]))
        return fail("not found");
    std::printf("%s\n", read_value(argv[0], argv[1], argv[2]).c_str());
    return 0;
}

int db_write(const std::string& cmd, int argc, char** argv) {
    if (cmd == "set") {
        if (argc != 4) return usage();
        if (SetDBInfo(argv[0], argv[1], argv[2], argv[3]) != 0) return fail("cannot store the value");
        return 0;
    }
    if (cmd == "delete") {
        if (argc < 1 || argc > 3) return usage();
        // Arguments left out go as null, which makes the last one given the thing to delete.
        int r = DelDBInfo(argv[0], argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
        if (r == 3) return fail("not found");
        return r == 0 ? 0 : fail("cannot delete (status " + std::to_string(r) + ")");
    }
    // import
    if (argc != 1) return usage();
    std::ifstream in(argv[0], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[0]);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<mctool::ImportEntry> entries;
    std::string error;
    // The whole text is parsed before the first entry is stored. If storing fails later on, the
    // non-zero status makes db close without saving.
    if (!mctool::parse_import(text.str(), entries, error)) return fail(argv[0] + (": " + error));
    for (const auto& e : entries) {
        int r = SetDBInfo(e.group.c_str(), e.section.empty() ? nullptr : e.section.c_str(),
                          e.item.empty() ? nullptr : e.item.c_str(),
                          e.item.empty() ? nullptr : e.value.c_str());
        // Lines that only name a group or section pass a null item and value, and for them only
        // 0xFFFF counts as a failure; an item needs status 0.
        bool ok = e.item.empty() ? r != 0xFFFF : r == 0;
        if (!ok) return fail(std::string(argv[0]) + ": line " + std::to_string(e.line) + ": not stored");
    }
    return 0;
}

int db(const char* file, int argc, char** argv) {
    if (argc < 1) return usage();
    std::string cmd = argv[0];
    // Sorting the commands here lets an unknown one be refused before a database is named or
    // opened.
    bool writes = cmd == "set" || cmd == "delete" || cmd == "import";
    if (!writes && cmd != "list" && cmd != "get") return usage();
    if (!SetDBName(file)) return fail("database name too long");
    if (!OpenDB()) return fail(std::string("cannot open database ") + file);
    int status = writes ? db_write(cmd, argc - 1, argv + 1) : db_read(cmd, argc - 1, argv + 1);
    // Only a write that succeeded is saved. Reads and failed writes close without saving, and when
    // the save itself fails CloseNoSaveDB follows and the exit status is 1.
    if (writes && status == 0) {
        if (CloseDB() != 0) {
            CloseNoSaveDB();
            return fail(std::string("cannot save ") + file);
        }
    } else {
        CloseNoSaveDB();
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // 'macroconv translate DB' has an argc of 3 and so passes on 0 commands, which selects
    // standard input. The db mode needs a command as well, hence 4.
    if (argc >= 3 && !std::strcmp(argv[1], "translate")) return translate(argv[2], argc - 3, argv + 3);
    if (argc >= 4 && !std::strcmp(argv[1], "db")) return db(argv[2], argc - 3, argv + 3);
    return usage();
}
