// ocrc: turns a resource manifest into a C++ source holding the resources as a
// table that registers itself with the platform when its library is loaded.
//
//   ocrc MANIFEST OUTPUT.cpp DEPFILE
//
// Manifest lines (UTF-8; '#' at the start of a line is a comment; file paths are
// relative to the manifest's directory; NAME is a decimal id or a text, stored
// in upper case; every form takes an optional "LANG n", default 1033):
//   STRINGTABLE [LANG n]      then lines `id "text"` (C escapes) up to END
//   RCDATA NAME [LANG n] FILE path
//   BITMAP NAME [LANG n] FILE path.bmp     (the file header is dropped)
//   ICON NAME [LANG n] FILE path.ico       (an icon group plus one icon per image)
//   DATA TYPE NAME [LANG n] FILE path      (TYPE a decimal id or a text)
//   SCRIPT TYPE NAME [LANG n] then lines up to END, each stored as zero-
//                             terminated UTF-16 text, then one empty line
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Res {
    std::string type; // decimal id or text
    std::string name;
    int lang = 1033;
    std::string data;
};

[[noreturn]] void die(const std::string& where, const std::string& msg) {
    std::fprintf(stderr, "ocrc: %s: %s\n", where.c_str(), msg.c_str());
    std::exit(1);
}

void le16(std::string& o, unsigned v) {
    o.push_back(char(v & 0xFF));
    o.push_back(char((v >> 8) & 0xFF));
}

unsigned rd16(const std::string& s, size_t at) {
    return unsigned((unsigned char)s[at]) | (unsigned((unsigned char)s[at + 1]) << 8);
}
uint32_t rd32(const std::string& s, size_t at) {
    return rd16(s, at) | (uint32_t(rd16(s, at + 2)) << 16);
}

// UTF-8 to UTF-16 little-endian units appended to o; returns the unit count.
size_t utf16(std::string& o, const std::string& s, const std::string& where) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        int extra;
        if (c < 0x80)
            cp = c, extra = 0;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0)
            cp = c & 0x07, extra = 3;
        else
            die(where, "bad UTF-8");
        if (i + size_t(extra) >= s.size() + (extra ? 0 : 1)) die(where, "bad UTF-8");
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | ((unsigned char)s[i + size_t(k)] & 0x3F);
        i += size_t(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            le16(o, 0xD800 + (cp >> 10));
            le16(o, 0xDC00 + (cp & 0x3FF));
            n += 2;
        } else {
            le16(o, cp);
            ++n;
        }
    }
    return n;
}

std::string read_file(const std::string& path, const std::string& where) {
    std::ifstream f(path, std::ios::binary);
    if (!f) die(where, "cannot read " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool is_number(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return std::stoul(s) > 0 && std::stoul(s) <= 0xFFFF;
}

// A quoted text with C escapes, from position i (at the opening quote).
std::string unquote(const std::string& line, size_t i, const std::string& where) {
    if (i >= line.size() || line[i] != '"') die(where, "expected a quoted text");
    std::string out;
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return out;
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            out.push_back(e == 'n'   ? '\n'
                          : e == 't' ? '\t'
                          : e == 'r' ? '\r'
                          : e == '0' ? '\0'
                                     : e);
        } else {
            out.push_back(c);
        }
    }
    die(where, "unterminated text");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ocrc MANIFEST OUTPUT.cpp DEPFILE\n");
        return 2;
    }
    std::string manifest = argv[1];
    std::string dir = manifest.substr(0, manifest.find_last_of('/') + 1);
    std::ifstream in(manifest);
    if (!in) die(manifest, "cannot open");
    std::vector<Res> out;
    std::vector<std::string> deps;
    std::map<int, std::map<unsigned, std::string>> strings; // lang -> id -> text
    unsigned nextIconId = 1;
    std::string line;
    int lineNo = 0;
    auto next_line = [&](std::string& l) {
        if (!std::getline(in, l)) return false;
        ++lineNo;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return true;
    };
    while (next_line(line)) {
        std::string where = manifest + ":" + std::to_string(lineNo);
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string t; ws >> t;)
            w.push_back(t);
        if (w.empty() || w[0][0] == '#') continue;
        std::string kw = w[0];
        size_t at = 1;
        Res r;
        auto lang_and_file = [&](bool wantFile) {
            std::string file;
            while (at < w.size()) {
                if (w[at] == "LANG" && at + 1 < w.size())
                    r.lang = std::stoi(w[at + 1]), at += 2;
                else if (wantFile && w[at] == "FILE" && at + 1 < w.size())
                    file = w[at + 1], at += 2;
                else
                    die(where, "unexpected " + w[at]);
            }
            if (wantFile && file.empty()) die(where, "FILE missing");
            return file;
        };
        auto take = [&]() {
            if (at >= w.size()) die(where, "missing word");
            return w[at++];
        };
        if (kw == "STRINGTABLE") {
            lang_and_file(false);
            std::string l;
            for (;;) {
                if (!next_line(l)) die(where, "END missing");
                std::string lw = manifest + ":" + std::to_string(lineNo);
                size_t p = l.find_first_not_of(" \t");
                if (p == std::string::npos || l[p] == '#') continue;
                if (l.compare(p, 3, "END") == 0) break;
                size_t q = l.find_first_of(" \t", p);
                std::string id = l.substr(p, q - p);
                if (!is_number(id) && id != "0") die(lw, "bad string id");
                size_t t = l.find('"', q);
                if (t == std::string::npos) die(lw, "expected a quoted text");
                strings[r.lang][unsigned(std::stoul(id))] = unquote(l, t, lw);
            }
            continue;
        }
        if (kw == "SCRIPT") {
            r.type = take();
            r.name = take();
            lang_and_file(false);
            std::string l;
            for (;;) {
                if (!next_line(l)) die(where, "END missing");
                if (l == "END") break;
                if (l.empty()) continue;
                utf16(r.data, l, where);
                le16(r.data, 0);
            }
            le16(r.data, 0);
        } else if (kw == "RCDATA" || kw == "BITMAP" || kw == "DATA") {
            r.type = kw == "RCDATA" ? "10" : kw == "BITMAP" ? "2" : take();
            r.name = take();
            std::string file = dir + lang_and_file(true);
            deps.push_back(file);
            r.data = read_file(file, where);
            if (kw == "BITMAP") {
                if (r.data.size() < 14 || r.data.compare(0, 2, "BM") != 0)
                    die(where, "not a bitmap file");
                r.data.erase(0, 14);
            }
        } else if (kw == "ICON") {
            r.type = "14";
            r.name = take();
            std::string file = dir + lang_and_file(true);
            deps.push_back(file);
            std::string ico = read_file(file, where);
            if (ico.size() < 6 || rd16(ico, 0) != 0 || rd16(ico, 2) != 1)
                die(where, "not an icon file");
            unsigned count = rd16(ico, 4);
            if (ico.size() < 6 + 16 * size_t(count)) die(where, "icon directory cut short");
            r.data = ico.substr(0, 6);
            for (unsigned i = 0; i < count; ++i) {
                size_t e = 6 + 16 * size_t(i);
                uint32_t bytes = rd32(ico, e + 8), off = rd32(ico, e + 12);
                if (off > ico.size() || bytes > ico.size() - off)
                    die(where, "icon image outside the file");
                r.data += ico.substr(e, 12);
                le16(r.data, nextIconId);
                Res img;
                img.type = "3";
                img.name = std::to_string(nextIconId++);
                img.lang = r.lang;
                img.data = ico.substr(off, bytes);
                out.push_back(img);
            }
        } else {
            die(where, "unknown keyword " + kw);
        }
        out.push_back(r);
    }
    for (auto& [lang, table] : strings) {
        std::map<unsigned, std::string> blocks;
        for (auto& [id, _] : table)
            blocks[(id >> 4) + 1];
        for (auto& [block, data] : blocks) {
            for (unsigned i = 0; i < 16; ++i) {
                auto it = table.find((block - 1) * 16 + i);
                std::string units;
                size_t n = it == table.end() ? 0 : utf16(units, it->second, manifest);
                le16(data, unsigned(n));
                data += units;
            }
            Res r;
            r.type = "6";
            r.name = std::to_string(block);
            r.lang = lang;
            r.data = data;
            out.push_back(r);
        }
    }

    std::ostringstream c;
    c << "// Generated by ocrc from " << manifest << "; do not edit.\n"
      << "#include \"platform/resource.h\"\nnamespace {\n";
    for (size_t i = 0; i < out.size(); ++i) {
        c << "const unsigned char d" << i << "[] = {";
        for (size_t k = 0; k < out[i].data.size(); ++k)
            c << (k % 24 ? "" : "\n") << unsigned((unsigned char)out[i].data[k]) << ",";
        c << "0};\n";
    }
    auto field = [](const std::string& v) {
        if (is_number(v)) return v + ", nullptr";
        std::string q = "0, \"";
        for (char ch : upper(v)) {
            if (ch == '"' || ch == '\\') q.push_back('\\');
            q.push_back(ch);
        }
        return q + "\"";
    };
    c << "const platform::ResourceEntry entries[] = {\n";
    for (size_t i = 0; i < out.size(); ++i)
        c << "  {" << field(out[i].type) << ", " << field(out[i].name) << ", " << out[i].lang
          << ", d" << i << ", " << out[i].data.size() << "},\n";
    if (out.empty()) c << "  {0, nullptr, 0, nullptr, 0, nullptr, 0},\n";
    c << "};\nconst platform::ResourceTable table = {entries, " << out.size() << "};\n"
      << "struct Registrar {\n  Registrar() { platform::register_resources(&table); }\n"
      << "  ~Registrar() { platform::unregister_resources(&table); }\n} registrar;\n"
      << "} // namespace\n";
    std::ofstream o(argv[2], std::ios::binary);
    o << c.str();
    if (!o) die(argv[2], "cannot write");
    std::ofstream d(argv[3]);
    d << argv[2] << ": " << manifest;
    for (auto& f : deps)
        d << " " << f;
    d << "\n";
    return 0;
}
