// dbtool find: records matching a readable expression, through a cursor.
//
//   ParentFolderId = 1 and Name >= "C"       Keywords matches "*cat*"
//   not (Size < 100 or Size > 5000)          Folder/Name = "x" (a field below another)
//
// Words are field names of the dictionary (or TAG_<n>), and, or, not, begins,
// matches; values are whole numbers, "text" and @n@ (a record number). The
// expression is handed to the cursor token by token in the order written: the
// cursor itself applies precedence and parentheses.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "records.h"

namespace {

// Turns an expression from the command line into a query on a cursor and prints the records it
// selects. cmd_find first lets tokenize cut the text into Token values, then opens the database
// and loads the dictionary, because build needs it to turn names into field numbers through
// field_of. While feeding the cursor, build keeps one piece of parser state: whether an operand
// comes next. Syntax and name errors travel as a message string, database errors as an ErrorCode,
// and cmd_find has to look at both before it walks the cursor.
struct Token {
    enum Kind { WORD, NUMBER, TEXT, RECORD, SYMBOL, END } kind;
    std::string text;
};

// Splits the expression; false (with a message) for a character that starts nothing.
bool tokenize(const std::string& s, std::vector<Token>* out, std::string* error) {
    // At the top of the loop i stands just past the last token or blank, and each branch that goes
    // on moves it past what it took. Size>=10 becomes the word Size, the symbol >= and the number
    // 10, with no blanks needed.
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            // A slash counts as part of a word so that Folder/Name stays one token. A division
            // right after a field name therefore needs a blank before the slash: Size / 2 gives
            // three tokens, Size/2 only one.
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                                    s[j] == '/'))
                ++j;
            out->push_back({Token::WORD, s.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(c)) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            out->push_back({Token::NUMBER, s.substr(i, j - i)});
            i = j;
        } else if (c == '"') {
            size_t j = s.find('"', i + 1);
            if (j == std::string::npos) return *error = "a text has no closing quote", false;
            out->push_back({Token::TEXT, s.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else if (c == '@') {
            size_t j = s.find('@', i + 1);
            if (j == std::string::npos) return *error = "a record number has no closing @", false;
            out->push_back({Token::RECORD, s.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else {
            // A two-character symbol replaces the single one when both characters match; otherwise
            // <= would split into < and =. At the end of the string, compare sees just the one
            // character left, which equals none of them.
            static const char* const two[] = {"==", "!=", "<>", "<=", ">="};
            std::string sym(1, char(c));
            for (const char* t : two)
                if (s.compare(i, 2, t) == 0) sym = t;
            if (std::strchr("=!<>+-*/%&|^()", char(c)) == nullptr || sym == "!")
                return *error = std::string("unexpected '") + char(c) + "'", false;
            out->push_back({Token::SYMBOL, sym});
            i += sym.size();
        }
    }
    return true;
}

// Looks an operator up by its text, ignoring case, so AND finds the row for and. The result 0
// means not a binary operator, which build relies on to tell operators from field names.
uint16_t binary_op(const std::string& t) {
    static const struct {
        const char* text;
        uint16_t code;
    } ops[] = {{"and", QOP_AND},      {"or", QOP_OR},           {"begins", QOP_BEGINS},
               {"matches", QOP_MATCHES}, {"=", QOP_EQUAL},      {"==", QOP_EQUAL},
               {"!=", QOP_NOT_EQUAL}, {"<>", QOP_NOT_EQUAL},    {"<", QOP_LESS},
               {"<=", QOP_LESS_EQUAL}, {">", QOP_GREATER},      {">=", QOP_GREATER_EQUAL},
               {"+", QOP_ADD},        {"-", QOP_SUBTRACT},      {"*", QOP_MULTIPLY},
               {"/", QOP_DIVIDE},     {"%", QOP_REMAINDER},     {"&", QOP_BIT_AND},
               {"|", QOP_BIT_OR},     {"^", QOP_BIT_XOR}};
    std::string lower;
    for (char c : t) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& o : ops)
        if (lower == o.text) return o.code;
    return 0;
}

// A field name (or Parent/Child) as the cursor's field reference; 0 when unknown.
uint32_t field_of(const dbtool::DictView& dict, const std::string& word) {
    // Dictionary names go first, so a field really named TAG_5 wins over the number 5. Only when
    // no name fits is the rest of TAG_<n> read as a number from 1 to 65535.
    auto tag = [&](const std::string& name) -> uint32_t {
        for (const auto& [number, d] : dict.all())
            if (d.name == name) return number;
        unsigned long n = 0;
        if (name.size() > 4 && (name.compare(0, 4, "TAG_") == 0 || name.compare(0, 4, "tag_") == 0) &&
            dbtool::parse_number(name.substr(4), 65535, &n) && n)
            return uint32_t(n);
        return 0;
    };
    const size_t slash = word.find('/');
    if (slash == std::string::npos) return tag(word);
    const uint32_t parent = tag(word.substr(0, slash)), child = tag(word.substr(slash + 1));
    // The parent goes in the upper 16 bits and the child in the lower, so parent 5 and child 7
    // give 5 * 65536 + 7 = 327687. One unknown half makes the whole reference unknown.
    return parent && child ? parent << 16 | child : 0;
}

// Hands the tokens to the cursor; returns the cursor's status, or sets a message.
ErrorCode build(CursorHandle c, const dbtool::DictView& dict, const std::vector<Token>& tokens,
                std::string* error) {
    // Tells the two meanings of a token apart. In Size - 1 the minus follows an operand and
    // subtracts; in Size > -1 it follows an operator and negates. Likewise a word such as begins
    // is an operator only after an operand, and is looked up as a field name otherwise.
    bool operand = true; // the cursor expects an operand next
    std::vector<uint32_t> numbers(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        ErrorCode e = 0;
        const uint16_t op = t.kind == Token::WORD || t.kind == Token::SYMBOL ? binary_op(t.text) : 0;
        if (t.kind == Token::SYMBOL && t.text == "(") {
            e = cursor_add_op(c, QOP_OPEN);
        } else if (t.kind == Token::SYMBOL && t.text == ")") {
            e = cursor_add_op(c, QOP_CLOSE);
            operand = false;
        } else if (operand && t.kind == Token::SYMBOL && t.text == "-") {
            e = cursor_add_op(c, QOP_NEGATE);
        } else if (operand && t.kind == Token::WORD && binary_op(t.text) == 0 &&
                   (t.text == "not" || t.text == "NOT")) {
            e = cursor_add_op(c, QOP_NOT);
        } else if (op && !(t.kind == Token::WORD && operand)) {
            e = cursor_add_op(c, op);
            operand = true;
        } else if (t.kind == Token::WORD) {
            const uint32_t field = field_of(dict, t.text);
            // Returns status 0 with the message set, so the caller must test error as well as the
            // status.
            if (!field) return *error = "no field named " + t.text, 0;
            e = cursor_add_field(c, field);
            operand = false;
        } else if (t.kind == Token::NUMBER || t.kind == Token::RECORD) {
            unsigned long n = 0;
            if (!dbtool::parse_number(t.text, 0xFFFFFFFFul, &n))
                return *error = "not a whole number: " + t.text, 0;
            numbers[i] = uint32_t(n);
            e = cursor_add_value(c, QVAL_U32, &numbers[i], 0);
            operand = false;
        } else if (t.kind == Token::TEXT) {
            e = cursor_add_value(c, QVAL_MULTIBYTE, t.text.c_str(), uint32_t(t.text.size()));
            operand = false;
        } else {
            return *error = "unexpected " + t.text, 0;
        }
        if (e) return e;
    }
    return 0;
}

int cmd_find(dbtool::Args& args) {
    std::string value;
    uint16_t container = 32001, index = 0;
    unsigned long n = 0;
    if (args.option("--container", value)) {
        if (!dbtool::parse_number(value, 65535, &n) || !n)
            return dbtool::usage_error("--container needs a number 1-65535");
        container = uint16_t(n);
    }
    if (args.option("--index", value)) {
        if (value == "none") index = CURSOR_NO_INDEX;
        else if (dbtool::parse_number(value, 65534, &n) && n) index = uint16_t(n);
        else return dbtool::usage_error("--index needs an index number or none");
    }
    const bool backward = args.flag("--backward");
    std::string password;
    const bool hasPassword = args.option("--password", password);
    if (args.positional().size() != 2) return dbtool::usage_error("find takes FILE EXPRESSION");
    std::vector<Token> tokens;
    std::string error;
    if (!tokenize(args.positional()[1], &tokens, &error)) return dbtool::usage_error(error.c_str());

    DbEnvHandle env = nullptr;
    DbHandle db = nullptr;
    CursorHandle c = nullptr;
    NodePool pool;
    pool_init(&pool, 4096);
    dbtool::DictView dict;
    // From here on each step runs only if the ones before it succeeded, and no path returns early,
    // so the cleanup at the end is always reached.
    ErrorCode e = env_start(0, nullptr, &env);
    if (!e)
        e = db_open(env, args.positional()[0].c_str(), hasPassword ? password.c_str() : nullptr,
                    DB_OPEN_READ_ONLY, &db, nullptr);
    if (!e) e = dict.load(db);
    if (!e) e = cursor_init(db, 0, container, &c);
    if (!e) e = build(c, dict, tokens, &error);
    // Index 0 means the option was not given; cursor_config is then skipped and the cursor picks
    // for itself.
    if (!e && error.empty() && index) e = cursor_config(c, index, CURSOR_READ_RECORDS);
    int result = 0;
    // Tested before e, because build reports a bad expression with status 0; without this the loop
    // would walk a cursor holding half a query.
    if (!error.empty()) {
        result = dbtool::usage_error(error.c_str());
    } else if (e) {
        result = dbtool::fail(e);
    } else {
        uint64_t found = 0;
        for (bool first = true;; first = false) {
            Node* record = nullptr;
            e = backward ? (first ? cursor_last(c, &record, &pool) : cursor_prev(c, &record, &pool))
                         : (first ? cursor_first(c, &record, &pool) : cursor_next(c, &record, &pool));
            if (e) break;
            dbtool::print_record(dict, record, stdout, true);
            ++found;
            // The record was built in the pool, so the reset may come only after printing. Doing
            // it per record keeps memory from growing with the number of matches.
            pool_reset(&pool, nullptr);
        }
        // Running off either end is the normal finish. The count goes to standard error, so
        // standard output carries only records.
        if (e != ERR_EOF && e != ERR_BOF) result = dbtool::fail(e);
        else std::fprintf(stderr, "%llu record%s\n", (unsigned long long)found, found == 1 ? "" : "s");
    }
    cursor_free(&c);
    pool_free(&pool);
    db_close(&db);
    env_end(&env);
    return result;
}

dbtool::Register reg_find(
    {"find", "print the records an expression selects",
     "dbtool find FILE [--container N] [--index N|none] [--backward] [--password P] EXPRESSION\n"
     "  EXPRESSION: field names, whole numbers, \"text\", @n@ (a record number),\n"
     "  = != < <= > >= begins matches, + - * / % & | ^, and or not, parentheses:\n"
     "    dbtool find g.pmd 'ParentFolderId = 1 and Name >= \"C\"'\n"
     "    dbtool find g.pmd 'Keywords matches \"*cat*\"'\n"
     "  Without --index the cursor chooses the index; none walks record numbers.",
     cmd_find});

} // namespace
