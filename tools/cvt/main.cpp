// cvt: runs converter drivers through the conversion host from the command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "convhost/host.h"

using namespace convhost;

namespace {

// The exit codes promised at the end come from failed(), which returns 1, and usage(), which
// returns 2; keep the three in step.
const char kHelp[] =
    "usage: cvt COMMAND ...\n"
    "\n"
    "Runs a converter driver (a library loaded by name, e.g. difconv) through the\n"
    "conversion host.\n"
    "\n"
    "  cvt formats DRIVER\n"
    "      Lists the format numbers the driver imports and exports.\n"
    "      example: cvt formats difconv\n"
    "\n"
    "  cvt import DRIVER FORMAT FILE [--tokens | --csv]\n"
    "      Imports FILE and prints the token stream, one token a line (--tokens,\n"
    "      the default), or the table the tokens build, as CSV (--csv).\n"
    "      example: cvt import difconv 800 prices.dif --csv\n"
    "\n"
    "  cvt export DRIVER FORMAT OUT (--from-csv CSV | --from DRIVER2 FORMAT2 FILE)\n"
    "      Writes OUT from the table of a CSV file (each cell a text run, an end of\n"
    "      cell and a 0x0A; each row an end of row and a 0x0C), or from the tokens\n"
    "      another driver imports from FILE. OUT is written only on success.\n"
    "      example: cvt export difconv 800 prices.dif --from-csv prices.csv\n"
    "      example: cvt export difconv 800 copy.dif --from difconv 800 prices.dif\n"
    "\n"
    "A conversion that fails prints the driver's status (error 0x8202) and exits 1.\n"
    "Other failures (a driver or file that cannot be opened, bad arguments) exit 2.\n";

// Returns the exit code so that a caller can write "return usage(...)". It also serves for drivers
// and files that cannot be opened, not just for bad arguments.
int usage(const std::string& why) {
    std::cerr << "cvt: " << why << "\n(cvt --help shows the commands)\n";
    return 2;
}

int failed(CvtStatus st) {
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%04X", st);
    std::cerr << text << "\n";
    return 1;
}

// Accepts decimal numbers up to 65535 and leaves *format alone on failure. strtoul stops at the
// first character it cannot use, so "800x" is caught by *end; an empty string leaves end on the
// terminator and needs its own test; 65536 fails the range check instead of being cut to 0.
bool parse_format(const std::string& s, uint16_t* format) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end || v > 0xFFFF) return false;
    *format = uint16_t(v);
    return true;
}

std::string describe(const Token& t) {
    std::ostringstream o;
    char hex[16];
    if (t.code == CVT_TOK_TEXT) {
        o << "text \"";
        for (char c : to_utf8(t.text)) {
            // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and
            // would pass as control characters below. As unsigned values of 0x80 and up they are
            // printed unchanged, while a line feed becomes \x0A and the token stays on one line.
            unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                o << '\\' << c;
            } else if (u < 0x20 || u == 0x7F) {
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                o << hex;
            } else {
                o << c;
            }
        }
        o << "\"";
        return o.str();
    }
    if (t.code == CVT_TOK_TABLE && t.subCode == CVT_SUB_END_CELL) return "end of cell (0xDE '1')";
    if (t.code == CVT_TOK_TABLE && t.subCode == CVT_SUB_END_ROW) return "end of row (0xDE '4')";
    // All other tokens, table tokens with another sub code included, are shown by their raw
    // numbers, followed by the payload bytes if there are any.
    std::snprintf(hex, sizeof hex, "0x%02X", t.code);
    o << "token " << hex;
    std::snprintf(hex, sizeof hex, "0x%02X", t.subCode);
    o << " sub " << hex;
    if (!t.payload.empty()) {
        o << " payload";
        for (uint8_t b : t.payload) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            o << hex;
        }
    }
    return o.str();
}

// Loads the driver and opens the file; prints why not and returns 2 on failure.
struct Import {
    // Declared before host, so it is destroyed after it: the driver stays loaded until the host
    // that ran it is gone.
    std::unique_ptr<Driver> driver;
    Host host;
    // status is what the driver's import returned. setup is an exit code, non-zero when the import
    // never ran; callers must test it first, because status is still 0 then.
    CvtStatus status = 0;
    int setup = 0;
    Import(const std::string& name, const std::string& formatText, const std::string& file) {
        uint16_t format = 0;
        if (!parse_format(formatText, &format)) {
            setup = usage("format must be a number: " + formatText);
            return;
        }
        std::string err;
        driver = Driver::load(name, &err);
        if (!driver) {
            setup = usage(err);
            return;
        }
        CvtHandle in = 0;
        if (open_file(file, &in) != CVT_OK) {
            setup = usage("cannot read " + file);
            return;
        }
        // A failing status is only stored, so the stream is closed either way and the tokens
        // gathered up to then stay available in host.
        status = host.run_import(*driver, format, in);
        close_stream(in);
    }
};

int cmd_formats(const std::vector<std::string>& a) {
    if (a.size() != 1) return usage("formats takes one driver name");
    std::string err;
    auto d = Driver::load(a[0], &err);
    if (!d) return usage(err);
    auto print = [](const char* what, const std::vector<uint16_t>& list) {
        std::cout << what << ":";
        // Each number brings its own leading space, so an empty list prints just "import:" or
        // "export:".
        for (uint16_t f : list)
            std::cout << " " << f;
        std::cout << "\n";
    };
    print("import", d->import_formats());
    print("export", d->export_formats());
    return 0;
}

int cmd_import(const std::vector<std::string>& a) {
    if (a.size() < 3 || a.size() > 4)
        return usage("import takes DRIVER FORMAT FILE [--tokens | --csv]");
    bool csv = false;
    if (a.size() == 4) {
        if (a[3] == "--csv")
            csv = true;
        else if (a[3] != "--tokens")
            return usage("unknown option " + a[3]);
    }
    Import im(a[0], a[1], a[2]);
    if (im.setup) return im.setup;
    // Printed before the status is looked at, so a failed import still shows what arrived before
    // the error; the error goes to the error output and the exit code is 1.
    if (csv)
        std::cout << to_csv(im.host.table());
    else
        for (const auto& t : im.host.tokens())
            std::cout << describe(t) << "\n";
    return im.status ? failed(im.status) : 0;
}

int cmd_export(const std::vector<std::string>& a) {
    if (a.size() < 5) return usage("export takes DRIVER FORMAT OUT and a source");
    uint16_t format = 0;
    if (!parse_format(a[1], &format)) return usage("format must be a number: " + a[1]);
    std::string err;
    auto driver = Driver::load(a[0], &err);
    if (!driver) return usage(err);

    Table table;
    std::unique_ptr<Import> source;
    // The exact counts make sure the option has all its operands: three words before it, then the
    // option with one operand (5) or three (7). Any other combination ends in the usage message.
    if (a[3] == "--from-csv" && a.size() == 5) {
        std::ifstream f(a[4], std::ios::binary);
        if (!f) return usage("cannot read " + a[4]);
        std::stringstream text;
        text << f.rdbuf();
        if (!parse_csv(text.str(), &table, &err)) return usage(a[4] + ": " + err);
    } else if (a[3] == "--from" && a.size() == 7) {
        // Kept until the end of the function because send_tokens reads the tokens from its host.
        // The pointer also tells later which source was chosen: null means the CSV table.
        source = std::make_unique<Import>(a[4], a[5], a[6]);
        if (source->setup) return source->setup;
        if (source->status) return failed(source->status);
    } else {
        return usage("export needs --from-csv CSV or --from DRIVER FORMAT FILE");
    }

    Host host;
    // The driver writes to this stream and not to the file, so a failed export leaves an existing
    // OUT untouched.
    CvtHandle out = open_empty();
    CvtStatus st = host.begin_export(*driver, format, out);
    if (st == CVT_OK) {
        st = source ? host.send_tokens(source->host.tokens()) : host.send_table(table);
        // Once begin_export has succeeded, finish_export is called even when sending failed. The
        // error from sending came first and is the one reported; the one from finishing counts
        // only if sending went well.
        CvtStatus finished = host.finish_export();
        if (st == CVT_OK) st = finished;
    }
    if (st == CVT_OK && save_file(out, a[2]) != CVT_OK) {
        close_stream(out);
        return usage("cannot write " + a[2]);
    }
    close_stream(out);
    return st ? failed(st) : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kHelp;
        return 0;
    }
    std::string cmd = args[0];
    // Drops the command word, so that a[0] is the first operand in each cmd_ function.
    args.erase(args.begin());
    if (cmd == "formats") return cmd_formats(args);
    if (cmd == "import") return cmd_import(args);
    if (cmd == "export") return cmd_export(args);
    return usage("unknown command " + cmd);
}
