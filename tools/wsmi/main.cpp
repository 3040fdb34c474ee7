// wsmi: send mail through the mail-enabling library from the command line,
// one message on its own (send) or several in one session (session).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mailenable/wsmi.h"

namespace {

// Turns command line options into message drafts and hands them to the mail library, whose result
// becomes the exit status. Arguments are parsed before the library is started, so a usage error
// returns 2 without touching the mail system. WsmiInit then reports which mail system was
// detected, and that kind is passed to each later send or session call. A single send stands
// alone, while session wraps its messages between a start and an end call.
const char kHelp[] =
    "usage: wsmi kind\n"
    "       wsmi send MESSAGE\n"
    "       wsmi session MESSAGE [--next MESSAGE]...\n"
    "\n"
    "MESSAGE options:\n"
    "  --to ADDRESS, --cc ADDRESS, --bcc ADDRESS, --from ADDRESS   recipients (repeatable)\n"
    "  --subject TEXT         the subject\n"
    "  --note TEXT            the note text, or --note-file FILE to read it from a file\n"
    "  --attach PATH...       files to attach (every argument up to the next option)\n"
    "  --attach-temp PATH     a temporary copy to attach; it is removed after sending\n"
    "  --type TYPE            the attachments' file type (Simple MAPI)\n"
    "\n"
    "The mail system is detected as the library does it: WIN.INI (PLATFORM_WIN_INI)\n"
    "[X400MAIL] Executable, the office mail key (not on NT), [Mail] CMC=1 with\n"
    "CMCDLLNAME32, [Mail] MAPI=1. The exit status is the library's result:\n"
    "0 sent, 1 failure, 6 out of memory, 7 CMC logon refused, 8 DDE unavailable,\n"
    "11 note too long, 13 recipient not recognised.\n"
    "\n"
    "Examples:\n"
    "  wsmi kind\n"
    "  wsmi send --to ann@example --cc bob@example --subject \"Figures\" \\\n"
    "       --note-file note.txt --attach report.ql6 chart.ql6\n"
    "  wsmi session --to ann@example --subject One --note hi \\\n"
    "       --next --to bob@example --subject Two --note-file two.txt\n";

// One message as typed. addresses and classes are parallel lists, as are paths and temporary:
// entry i of one belongs to entry i of the other, so each push must be made to both.
struct Draft {
    std::vector<std::string> addresses;
    std::vector<DWORD> classes;
    std::vector<std::string> paths;
    std::vector<DWORD> temporary;
    std::string subject, note, type;
};

const char* kind_name(int kind) {
    switch (kind) {
    case WSMI_KIND_X400:
        return "X.400 mail program (8)";
    case WSMI_KIND_OFFICE:
        return "office mail, TYMAPI32 (2)";
    case WSMI_KIND_CMC:
        return "CMC (64)";
    case WSMI_KIND_MAPI:
        return "Simple MAPI, MAPI32 (32)";
    default:
        return "none (0)";
    }
}

// Parses messages separated by --next; false with a message on bad input.
bool parse(const std::vector<std::string>& a, size_t from, std::vector<Draft>* out) {
    // The first draft exists before any option is read, so "send" with no options still yields
    // one, empty, draft.
    out->emplace_back();
    for (size_t i = from; i < a.size(); ++i) {
        // Fetched anew on each pass, because adding a draft can move the vector's elements and
        // leave an older reference dangling.
        Draft& d = out->back();
        const std::string& o = a[i];
        // Takes the next argument and advances the loop index past it. The argument is not checked
        // for dashes, so "--subject --next" sets the subject to "--next".
        auto value = [&](std::string* v) {
            if (i + 1 >= a.size()) {
                std::fprintf(stderr, "wsmi: %s needs a value\n", o.c_str());
                return false;
            }
            *v = a[++i];
            return true;
        };
        std::string v;
        if (o == "--next") {
            out->emplace_back();
        } else if (o == "--to" || o == "--cc" || o == "--bcc" || o == "--from") {
            if (!value(&v)) return false;
            d.addresses.push_back(v);
            // Recipient classes follow the Simple MAPI numbering: 0 originator, 1 to, 2 cc, 3 bcc.
            d.classes.push_back(o == "--to" ? 1 : o == "--cc" ? 2 : o == "--bcc" ? 3 : 0);
        } else if (o == "--subject") {
            if (!value(&d.subject)) return false;
        } else if (o == "--note") {
            if (!value(&d.note)) return false;
        } else if (o == "--type") {
            if (!value(&d.type)) return false;
        } else if (o == "--note-file") {
            if (!value(&v)) return false;
            // Binary mode keeps the file's bytes and line endings as they are. The contents
            // replace an earlier note, so the last note option wins.
            std::ifstream in(v, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "wsmi: cannot read %s\n", v.c_str());
                return false;
            }
            d.note.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (o == "--attach-temp") {
            if (!value(&v)) return false;
            d.paths.push_back(v);
            d.temporary.push_back(1);
        } else if (o == "--attach") {
            size_t before = d.paths.size();
            // Stops at the first argument starting with two dashes: "--attach a b --cc c" takes a
            // and b. A path with a single leading dash is still accepted.
            while (i + 1 < a.size() && a[i + 1].compare(0, 2, "--") != 0) {
                d.paths.push_back(a[++i]);
                d.temporary.push_back(0);
            }
            // Compares with the count from before this option, so paths from an earlier --attach
            // don't hide an empty one.
            if (d.paths.size() == before) {
                std::fprintf(stderr, "wsmi: --attach needs at least one path\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "wsmi: unknown option %s (try --help)\n", o.c_str());
            return false;
        }
    }
    return true;
}

// The records built here hold pointers into the draft's own strings, not copies, so the draft must
// stay alive and unchanged until the library call returns.
int send(int kind, Draft& d, bool session) {
    std::vector<WSMI_RECIP> recips;
    for (size_t i = 0; i < d.addresses.size(); ++i)
        recips.push_back({d.classes[i], d.addresses[i].data()});
    std::vector<WSMI_FILE> files;
    for (size_t i = 0; i < d.paths.size(); ++i) {
        // The name is the part after the last slash or backslash: in "out/report.ql6" the slash is
        // at 3, so it starts at 4. With no separator, npos + 1 wraps to 0 and the whole path is
        // the name.
        char* name = d.paths[i].data() + d.paths[i].find_last_of("/\\") + 1;
        files.push_back({d.paths[i].data(), name, 0, d.temporary[i]});
    }
    // Both entry points take the same arguments; only the session one relies on
    // WsmiStartSendMessage having succeeded.
    auto fn = session ? WsmiSendMessage : WsmiSendMail;
    return fn(nullptr, kind, int(files.size()), files.data(), nullptr, d.subject.c_str(),
              d.note.c_str(), d.type.c_str(), int(recips.size()), recips.data());
}

// Hands the result back unchanged, so callers can print and keep it in one expression.
int report(const char* what, int r) {
    if (r) std::fprintf(stderr, "wsmi: %s failed with %d\n", what, r);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || a[0] == "--help" || a[0] == "-h") {
        std::fputs(kHelp, a.empty() ? stderr : stdout);
        return a.empty() ? 2 : 0;
    }
    std::vector<Draft> drafts;
    if (a[0] != "kind" && a[0] != "send" && a[0] != "session") {
        std::fprintf(stderr, "wsmi: unknown command %s (try --help)\n", a[0].c_str());
        return 2;
    }
    if (a[0] != "kind" && !parse(a, 1, &drafts)) return 2;
    // Each --next adds a draft, so a single one under send gives two and is refused.
    if (a[0] == "send" && drafts.size() != 1) {
        std::fprintf(stderr, "wsmi: send takes one message (use session for several)\n");
        return 2;
    }
    int kind = 0;
    WsmiInit(&kind, 0, 0);
    int rc = 0;
    if (a[0] == "kind") {
        std::printf("%s\n", kind_name(kind));
    } else if (kind == WSMI_KIND_NONE) {
        std::fprintf(stderr, "wsmi: no mail system is set up (try --help)\n");
        rc = WSMI_FAILURE;
    } else if (a[0] == "send") {
        rc = report("sending", send(kind, drafts[0], false));
    } else if ((rc = report("starting the session", WsmiStartSendMessage(nullptr, kind))) == 0) {
        // Stops at the first message that fails, leaving its code in rc; later drafts are not
        // sent.
        for (size_t i = 0; i < drafts.size() && rc == 0; ++i) {
            std::string what = "message " + std::to_string(i + 1);
            rc = report(what.c_str(), send(kind, drafts[i], true));
        }
        // Runs even when a message failed, since the session was opened, and leaves rc alone.
        WsmiEndSendMessage(nullptr, kind);
    }
    // Every branch after WsmiInit comes through here, so a new branch should set rc instead of
    // returning early.
    WsmiTerminate(0, 0);
    return rc;
}
