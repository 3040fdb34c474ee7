// Dictionary text: one line per field of a definition, the level number
// first, then an optional @identifier@, a keyword and an optional value.
//
//   0 @30@ index FolderIx
//     1 type compound
//     1 field 2
//
// The first line of a definition fixes its base level; a later line whose
// level is not deeper ends the definition and is left for the next call.
#include <cstring>

#include "core/fileio.h"
#include "core/heap.h"
#include "data/values.h"
#include "engine/dict.h"

namespace {

constexpr int kEnd = -1;
constexpr unsigned kMaxLevel = 31;
constexpr size_t kMaxWord = 31;

bool is_blank(int c) {
    return c == ' ' || c == '\t';
}
bool is_eol(int c) {
    return c == '\r' || c == '\n';
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Bytes of the source by absolute position. A memory source is one window;
// a file source is read in windows at the position asked for, so the reader
// can step back to a line it has looked at. A zero byte or Ctrl-Z ends the
// text wherever it stands.
class Reader {
  public:
    Reader(FileHandle* file, const char* text, uint32_t length, uint32_t start)
        : file_(file), pos_(start) {
        if (!file) {
            data_ = reinterpret_cast<const uint8_t*>(text);
            avail_ = text ? length : 0;
        }
    }

    int peek() {
        if (pos_ < start_ || pos_ - start_ >= avail_) {
            if (!file_ || !refill()) return kEnd;
        }
        uint8_t c = data_[pos_ - start_];
        return (c == 0 || c == 26) ? kEnd : c;
    }
    void advance() { ++pos_; }
    uint32_t pos() const { return pos_; }
    void seek(uint32_t pos) { pos_ = pos; }
    ErrorCode error() const { return error_; }

    // Steps over the end of a line: CR, LF or CR LF.
    void skip_eol() {
        int c = peek();
        if (c == '\r') {
            advance();
            c = peek();
        }
        if (c == '\n') advance();
    }
    void skip_blanks() {
        while (is_blank(peek()))
            advance();
    }

  private:
    bool refill() {
        if (error_ || pos_ > 0x7FFFFFFF) return false;
        uint16_t got = 0;
        ErrorCode e = file_read(file_, int32_t(pos_), sizeof window_, window_, &got);
        if (e && e != ERR_IO_END_OF_FILE) {
            error_ = DICT_SYNTAX_READ;
            return false;
        }
        data_ = window_;
        start_ = pos_;
        avail_ = got;
        return got > 0;
    }

    FileHandle* file_;
    const uint8_t* data_ = nullptr;
    uint32_t start_ = 0;
    uint32_t avail_ = 0;
    uint32_t pos_;
    ErrorCode error_ = 0;
    uint8_t window_[512];
};

// A growing byte buffer on the engine heap for a value being collected.
class Bytes {
  public:
    ~Bytes() { mem_free(data_); }
    bool push(uint8_t b) {
        if (size_ >= VALUE_MAX_LENGTH) return false; // more than a node can hold
        if (size_ + 1 >= capacity_) {
            size_t want = capacity_ ? capacity_ * 2 : 128;
            void* p = mem_realloc(data_, want);
            if (!p) return false;
            data_ = static_cast<uint8_t*>(p);
            capacity_ = want;
        }
        data_[size_++] = b;
        return true;
    }
    void trim_to(size_t size) { size_ = size; }
    size_t size() const { return size_; }
    uint8_t at(size_t i) const { return data_[i]; }
    const char* c_str() {
        if (!data_) return "";
        data_[size_] = 0;
        return reinterpret_cast<const char*>(data_);
    }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Blanks, empty lines and comment lines before the next line.
void skip_to_line(Reader& r) {
    for (;;) {
        int c = r.peek();
        if (is_blank(c) || is_eol(c)) {
            r.advance();
        } else if (c == '#') {
            while (c != kEnd && !is_eol(c)) {
                r.advance();
                c = r.peek();
            }
        } else {
            return;
        }
    }
}

ErrorCode read_level(Reader& r, unsigned* level) {
    if (!is_digit(r.peek())) return DICT_SYNTAX_LINE;
    uint32_t value = 0;
    for (int c = r.peek(); is_digit(c); c = r.peek()) {
        if (value <= kMaxLevel) value = value * 10 + uint32_t(c - '0');
        r.advance();
    }
    if (!is_blank(r.peek())) return value > kMaxLevel ? DICT_SYNTAX_LEVEL : DICT_SYNTAX_LINE;
    if (value > kMaxLevel) return DICT_SYNTAX_LEVEL;
    *level = value;
    r.skip_blanks();
    return 0;
}

// Characters up to the next '@' on the line, as a 32-bit number; *number is
// 0 with *valid false for anything but 1-10 digits that fit. False when the
// line ends before the closing '@'.
bool read_at_number(Reader& r, uint32_t* number, bool* valid) {
    uint64_t value = 0;
    bool ok = true;
    size_t digits = 0;
    for (int c = r.peek(); c != '@'; c = r.peek()) {
        if (c == kEnd || is_eol(c)) return false;
        if (is_digit(c) && value <= 0xFFFFFFFFull) {
            value = value * 10 + uint64_t(c - '0');
            ++digits;
        } else {
            ok = false;
        }
        r.advance();
    }
    r.advance(); // the closing '@'
    *valid = ok && digits > 0 && value <= 0xFFFFFFFFull;
    *number = *valid ? uint32_t(value) : 0;
    return true;
}

ErrorCode read_identifier(Reader& r, uint32_t* number) {
    *number = 0;
    if (r.peek() != '@') return 0;
    r.advance();
    bool valid;
    if (!read_at_number(r, number, &valid) || !is_blank(r.peek())) return DICT_SYNTAX_IDENTIFIER;
    r.skip_blanks();
    return 0;
}

ErrorCode read_keyword(Reader& r, const DictNameTable* names, uint16_t* tag) {
    char word[kMaxWord + 1];
    size_t n = 0;
    int c = r.peek();
    if (!is_letter(c)) return ERR_DICT_VERSION;
    for (; is_letter(c) || is_digit(c); c = r.peek()) {
        if (n < kMaxWord) word[n++] = char(c);
        r.advance();
    }
    if (c != kEnd && !is_blank(c) && !is_eol(c)) return ERR_DICT_VERSION;
    word[n] = 0;
    return tag_from_word(names, word, tag);
}

// One piece of a text value: an optional opening quote, the rest of the line,
// trailing blanks and tabs dropped together with a closing quote among them.
ErrorCode read_text_piece(Reader& r, Bytes& value) {
    const size_t start = value.size();
    if (r.peek() == '"') r.advance();
    for (int c = r.peek(); c != kEnd && !is_eol(c); c = r.peek()) {
        if (!value.push(uint8_t(c))) return ERR_POOL_MEMORY;
        r.advance();
    }
    size_t size = value.size();
    bool quote_dropped = false;
    while (size > start) { // pieces before this one keep their ends
        uint8_t b = value.at(size - 1);
        if (is_blank(b)) {
            --size;
        } else if (b == '"' && !quote_dropped) {
            quote_dropped = true;
            --size;
        } else {
            break;
        }
    }
    value.trim_to(size);
    return 0;
}

// The value after the keyword, and the lines that continue it.
ErrorCode read_value(Reader& r, NodePool* pool, Node* node) {
    r.skip_blanks();
    if (r.peek() == '@') {
        r.advance();
        uint32_t number;
        bool valid;
        if (!read_at_number(r, &number, &valid) || !valid) return DICT_SYNTAX_REFERENCE;
        r.skip_blanks();
        int c = r.peek();
        if (c != kEnd && !is_eol(c)) return DICT_SYNTAX_REFERENCE;
        return node_set_context(pool, node, number);
    }
    Bytes value;
    bool has_value = r.peek() != kEnd && !is_eol(r.peek());
    if (has_value)
        if (ErrorCode e = read_text_piece(r, value)) return e;
    for (;;) {
        r.skip_eol();
        uint32_t line = r.pos();
        r.skip_blanks();
        if (r.peek() != '+') {
            r.seek(line);
            break;
        }
        r.advance();
        has_value = true;
        if (ErrorCode e = read_text_piece(r, value)) return e;
    }
    return has_value ? node_set_text(pool, node, value.c_str()) : 0;
}

// Everything after the level: identifier, keyword, value.
ErrorCode read_field(Reader& r, NodePool* pool, const DictNameTable* names, Node** out) {
    uint32_t number;
    uint16_t tag;
    if (ErrorCode e = read_identifier(r, &number)) return e;
    if (ErrorCode e = read_keyword(r, names, &tag)) return e;
    ErrorCode e = 0;
    Node* node = node_create(pool, tag, number, &e);
    if (!node) return e ? e : ERR_POOL_MEMORY;
    if ((e = read_value(r, pool, node))) return e;
    *out = node;
    return 0;
}

ErrorCode read_definition(Reader& r, NodePool* pool, const DictNameTable* names, Node** root) {
    Node* last = nullptr;
    unsigned base = 0, previous = 0;
    for (;;) {
        skip_to_line(r);
        if (r.peek() == kEnd) break;
        uint32_t line = r.pos();
        unsigned level;
        if (ErrorCode e = read_level(r, &level)) return e;
        if (!last) {
            base = previous = level;
        } else if (level <= base) {
            r.seek(line); // the next definition's first line
            break;
        } else if (level > previous + 1) {
            return DICT_SYNTAX_LEVEL_JUMP;
        }
        previous = level;
        Node* node;
        if (ErrorCode e = read_field(r, pool, names, &node)) return e;
        node->level = uint8_t(level - base);
        if (last) {
            last->next = node;
            node->prev = last;
        } else {
            *root = node;
        }
        last = node;
    }
    if (r.error()) return r.error();
    return last ? 0 : ERR_END_OF_INPUT;
}

ErrorCode remember_name(DictNameTable* names, const Node* root) {
    if (!names || !root->length || node_type(root) != NODE_TEXT) return 0;
    char name[kMaxWord + 2];
    uint16_t size = sizeof name;
    if (node_get_text(root, name, &size) != 0) return 0; // too long to ever match a word
    return dict_names_add(names, name, uint16_t(std::strlen(name)), node_record_number(root));
}

} // namespace

extern "C" ErrorCode dict_text_read(NodePool* pool, DictTextSource* source, Node** root,
                                    DictNameTable* names) {
    if (root) *root = nullptr;
    if (!pool || !source || !root) return ERR_BAD_ARGUMENT;
    uint32_t begin = 0;
    if (source->file && file_seek(source->file, 0, 1, &begin) != 0) return DICT_SYNTAX_READ;
    void* mark = pool_mark(pool);
    if (!mark) return ERR_POOL_MEMORY;

    Reader r(source->file, source->text, source->length, begin);
    Node* tree = nullptr;
    ErrorCode e = read_definition(r, pool, names, &tree);
    if (!e) e = remember_name(names, tree);
    if (!e && source->file && file_seek(source->file, int32_t(r.pos()), 0, nullptr) != 0)
        e = DICT_SYNTAX_READ;
    if (e) {
        pool_reset(pool, mark);
        if (source->file) file_seek(source->file, int32_t(begin), 0, nullptr);
        return e;
    }
    if (!source->file) {
        source->text += r.pos();
        source->length -= r.pos();
    }
    *root = tree;
    return 0;
}
