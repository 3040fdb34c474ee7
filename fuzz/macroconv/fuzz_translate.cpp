// Fuzzes the command translator over commands and database entries of any
// content. Input: the command text, then optionally a line "----" followed by
// lines "section|item|value" added to the command's group (the name before the
// first '(') on top of a few ordinary commands.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit70/itemstore.h"
#include "macroconv/macroconv.h"

namespace {

// One text entry of the database: three nested names and the value stored under them.
struct Row {
    std::string group, section, item, value;
};

// Built once and shared; the caller copies it before adding rows, so entries from one input don't
// pile up in the next.
const std::vector<Row>& base_rows() {
    static const std::vector<Row> rows = {
        {"COPY", "Templates", "Standard", "COPY(Source:CharExp;Dest:CharExp)"},
        {"COPY", "Templates", "AnyCopy", "COPY(Source:*;Dest:*)"},
        {"COPY", "Templates", "ToPrinter", "COPY(Source:*;Dest:\"PRN\")"},
        {"COPY", "Required Parameters", "PCount", "2"},
        {"COPY", "Optional Parameters", "PCount", "0"},
        {"COPY", "AnyCopy", "1", "File.Copy(<Source>;<Dest>)"},
        {"COPY", "ToPrinter", "1", "File.Print(\"<Source>\")"},
        {"ALIGN", "Templates", "Standard", "ALIGN(Mode:VSM;Extra:NumExp)"},
        {"ALIGN", "Templates", "Centre", "ALIGN(Mode:Center!)"},
        {"ALIGN", "Templates", "Global", "ALIGN(Mode:*)"},
        {"ALIGN", "Required Parameters", "PCount", "1"},
        {"ALIGN", "Required Parameters", "Mode", "VSM:3{Left! Center! Right!}"},
        {"ALIGN", "Optional Parameters", "PCount", "1"},
        {"ALIGN", "Optional Parameters", "Extra", "NumExp"},
        {"ALIGN", "Centre", "1", "// centred"},
        {"ALIGN", "Centre", "2", "Paragraph.Center([Extra])"},
        {"ALIGN", "Global", "1", "Paragraph.Align(<Mode>;[Extra])"},
    };
    return rows;
}

std::string db_file() {
    // The process id in the name keeps fuzzers running in parallel from overwriting each other's
    // database.
    static const std::string f = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                                 "/fuzz_macroconv_translate-" + std::to_string(getpid()) + ".db";
    return f;
}

void write_rows(const std::vector<Row>& rows) {
    // Removes the previous input's database, so its rows can't affect this one. On the first run
    // there is nothing to remove, hence the ignored result.
    unlink(db_file().c_str());
    BIFHANDLE h = BIFOpen(db_file().c_str());
    if (!h) abort();
    for (const auto& r : rows) {
        // Rows from the input can carry any names, so the results of creating and writing are not
        // checked; only opening and closing must succeed. Names end at their first zero byte,
        // while the value is passed with its length.
        WORD g = BIFExpCreateGroup(h, r.group.c_str());
        WORD s = BIFExpCreateSection(h, g, r.section.c_str());
        WORD i = BIFExpCreateItem(h, g, s, r.item.c_str());
        BIFExpWrite(h, g, s, i, BIF_TYPE_TEXT, DWORD(r.value.size()), 0, r.value.data());
    }
    if (BIFClose(h) != BIF_OK) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string command = input, extra;
    size_t sep = input.find("\n----\n");
    if (sep != std::string::npos) {
        command = input.substr(0, sep);
        // The separator is 6 characters long: in "COPY(a;b)\n----\n" it starts at 9, so the rows
        // start at 15.
        extra = input.substr(sep + 6);
    }
    // The translator receives a C string, so the command is cut where that string would end, and
    // the name is taken from the same text. Without a '(' the whole command is the name.
    command = command.substr(0, command.find('\0'));
    std::string name = command.substr(0, command.find('('));

    std::vector<Row> rows = base_rows();
    size_t at = 0;
    while (at < extra.size()) {
        size_t end = extra.find('\n', at);
        if (end == std::string::npos) end = extra.size();
        std::string line = extra.substr(at, end - at);
        at = end + 1;
        size_t a = line.find('|'), b = a == std::string::npos ? a : line.find('|', a + 1);
        // A line needs two bars to count as a row. Further bars belong to the value:
        // "Templates|X|A|B" stores "A|B" under item "X".
        if (b == std::string::npos) continue;
        rows.push_back(
            {name, line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    // The store has to be written and closed before the translator is pointed at the file.
    write_rows(rows);

    if (!SetDBName(db_file().c_str())) abort();
    const char* out = TranslateCommand(command.c_str(), name.c_str());
    // The bounded scan stops at 2056 even if the terminator is missing, which the check below then
    // reports.
    size_t len = strnlen(out, 2056);
    int error = GetTranslationError();
    if (len >= 2056) abort(); // the result always ends inside its buffer
    // A failed translation must leave an empty result, not part of one.
    if (error != MC_OK && len != 0) abort();
    if (error != MC_OK && error != MC_ERR_PARSE && error != MC_ERR_NO_MATCH &&
        error != MC_ERR_TOO_LONG)
        abort();
    if (len && out[len - 1] != '\n') abort(); // every line ends in LF
    // CheckConversion gets a writable, zero-terminated copy of the name; only a negative result
    // counts as failure.
    std::vector<char> check(name.begin(), name.end());
    check.push_back(0);
    if (CheckConversion(check.data()) < 0) abort();
    return 0;
}
