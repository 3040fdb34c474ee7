// TranslateCommand: parse the command, choose the best-fitting template, and
// build the output lines from it.
#include <climits>
#include <cstdio>

#include "macroconv/macroconv.h"
#include "params.h"
#include "store.h"

using namespace mc;

namespace {

const char* const kTemplates = "Templates";

// ':' minus '*' after the pattern's first '(' (the whole pattern without one).
int specificity(const char* pattern) {
    // Higher means more exact: "Font(Name:Arial; Size:12)" scores 2, and "Font(Name:*; Size:12)"
    // scores 2 - 1 = 1.
    const char* p = std::strchr(pattern, '(');
    int n = 0;
    for (p = p ? p + 1 : pattern; *p; ++p) n += (*p == ':') - (*p == '*');
    return n;
}

// Compares by index, so both records must have the same entries in the same order; choose_template
// ensures this by copying the command's record.
bool fits(const ParamRecord& command, const ParamRecord& pattern) {
    for (size_t i = 0; i < command.entries.size(); ++i) {
        const std::string& want = pattern.entries[i].value;
        const std::string& have = command.entries[i].value;
        if (want.empty() && have.empty()) continue;
        if (want == "*" && !have.empty()) continue;
        // A prefix is enough, and case counts: a pattern value "12" accepts "12pt".
        if (!want.empty() && have.compare(0, want.size(), want) == 0) continue;
        // Also reached when the command gives a value for a parameter the pattern leaves out, so a
        // pattern must cover every parameter the command uses.
        return false;
    }
    return true;
}

// Walks the "Templates" names in order; the choice goes to templateName.
bool choose_template(const CommandDb& db, const char* command, const ParamRecord& rec) {
    State& st = state();
    std::vector<std::string> names;
    WORD s = db.bk.LocateSection(db.h, db.group, kTemplates);
    if (s == kNone || !list_names(db.bk, db.h, db.group, s, names)) return false;
    ParamRecord pattern = rec; // the same parameters; values cleared for each pattern
    int best = INT_MIN;
    bool chosen = false;
    for (const auto& name : names) {
        // "Global" accepts any command and ends the walk, even when an earlier template already
        // fitted. Templates listed after it are not considered.
        if (equal_ci(name.c_str(), "Global")) {
            FixedBuf(st.templateName, kTemplateNameSize).append(name.c_str());
            return true;
        }
        // "Standard" defines the parameters and is not a candidate.
        if (equal_ci(name.c_str(), "Standard")) continue;
        // A pattern that is missing, empty or too long for the line buffer is skipped.
        if (read_item(db.bk, db.h, db.group, kTemplates, name.c_str(), st.templateLine,
                      kLineSize) != ReadStatus::Found ||
            !st.templateLine[0])
            continue;
        int spec = specificity(st.templateLine);
        // Only lower scores are passed over, so of two fitting templates with equal scores the
        // later one wins.
        if (spec < best) continue;
        pattern.clear_values();
        if (!parse_command(db, st.templateLine, command, true, pattern)) continue;
        if (!fits(rec, pattern)) continue;
        FixedBuf chosenName(st.templateName, kTemplateNameSize);
        if (!chosenName.append(name.c_str())) continue;
        best = spec;
        chosen = true;
    }
    return chosen;
}

// Expands one template line into out; false when it does not fit.
bool expand_line(ParamRecord& rec, const char* line, FixedBuf& out) {
    if (std::strlen(line) > 2 && line[0] == '/' && line[1] == '/') return out.append(line);
    // Start of the text not yet written, held back until a delimiter decides its fate. With Name
    // empty and Size 12, "Font(Name:<Name>;Size:<Size>)" becomes "Font(;Size:12)": the label
    // "Name:" goes with its missing value.
    const char* pending = line;
    bool produced = false;
    for (const char* q = line; *q;) {
        char c = *q;
        bool ok = true;
        if (c == '(' || c == ')') {
            ok = out.append(pending, size_t(q - pending)) && out.append(c);
        } else if (c == ';') {
            // After a value, whatever stood between it and the ';' is dropped and "; " is written.
            // Otherwise the literal text goes out together with its ';'.
            ok = produced ? out.append("; ") : out.append(pending, size_t(q - pending) + 1);
            produced = false;
        } else if (c == '"') {
            ok = out.append('"');
        } else if (c == '<' || c == '[') {
            const char* close = std::strchr(q + 1, c == '<' ? '>' : ']');
            if (!close) return true; // an unclosed placeholder ends the line
            // Placeholder names follow the same shortening rule as names in commands. An empty or
            // unknown one writes nothing.
            ParamEntry* e = find_entry(rec, q + 1, size_t(close - q - 1));
            if (e && !e->value.empty()) {
                ok = out.append(pending, size_t(q - pending)) &&
                     out.append(e->value.data(), e->value.size());
                produced = true;
            }
            q = close;
        } else {
            ++q;
            continue;
        }
        if (!ok) return false;
        pending = ++q;
    }
    return true;
}

// Output lines are the items "1", "2", "3" and so on of the section named in templateName. The
// first missing or empty one ends the output, so with items 1, 2 and 4 the last is not reached.
int build_output(const CommandDb& db, ParamRecord& rec) {
    State& st = state();
    FixedBuf result(st.result, kResultSize);
    for (unsigned n = 1;; ++n) {
        char item[16];
        std::snprintf(item, sizeof item, "%u", n);
        ReadStatus r =
            read_item(db.bk, db.h, db.group, st.templateName, item, st.templateLine, kLineSize);
        if (r == ReadStatus::TooLong) return MC_ERR_TOO_LONG;
        if (r == ReadStatus::Missing || !st.templateLine[0]) return MC_OK;
        FixedBuf line(st.outLine, kLineSize);
        if (!expand_line(rec, st.templateLine, line)) return MC_ERR_TOO_LONG;
        // A failure here leaves the earlier lines in result; TranslateCommand clears them.
        if (!result.append(line.data, line.len) || !result.append('\n')) return MC_ERR_TOO_LONG;
    }
}

// The order matters: the record must exist before the command is parsed into it, and the parsed
// values decide which template build_output reads.
int translate(const BaseKit& bk, StoreHandle h, const char* text, const char* command) {
    State& st = state();
    FixedBuf group(st.group, kGroupSize);
    if (!text || !command || !group.append(command)) return MC_ERR_PARSE;
    CommandDb db{bk, h, bk.LocateGroup(h, st.group)};
    if (db.group == kNone) return MC_ERR_PARSE; // no "Standard" template to read
    ParamRecord rec;
    if (!build_record(db, st.group, rec) || !parse_command(db, text, st.group, false, rec))
        return MC_ERR_PARSE;
    if (!choose_template(db, st.group, rec)) return MC_ERR_NO_MATCH;
    return build_output(db, rec);
}

} // namespace

extern "C" LPCSTR WINAPI TranslateCommand(LPCSTR commandText, LPCSTR commandName) {
    State& st = state();
    // Cleared first so that an early return does not hand back the previous translation.
    // commandText must therefore not be the string returned by the last call.
    st.result[0] = 0;
    const BaseKit* bk = basekit();
    if (!bk || !st.dbName[0]) return st.result;
    StoreHandle h = bk->Open(st.dbName);
    if (!h) return st.result; // the error number stays as it was
    st.error = translate(*bk, h, commandText, commandName);
    // Drops a partly built translation, so an error comes with an empty string.
    if (st.error != MC_OK) st.result[0] = 0;
    bk->CloseNoSave(h);
    return st.result;
}

// Result of the last TranslateCommand call that could open the database; 0 before the first one.
extern "C" INT WINAPI GetTranslationError(void) { return state().error; }
