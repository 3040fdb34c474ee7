/*
 * Stores mail messages as text files in a directory and reads them back. Delivery loads the
 * attachments, reserves a file name, copies the attachments beside it and writes the message text
 * last; reading parses that text line by line and loads the copies again. Header values are
 * escaped on the way out and unescaped on the way in, so a tab or line break inside one cannot
 * upset the line format. The drop's place, the sender and the refusals come from environment
 * variables, looked up anew at each call.
 */
#include "maildrop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace maildrop {
namespace {

// '%' has to be escaped along with the separators: a subject with the literal text %09 is written
// as %2509 and comes back as typed, not as a tab.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\t':
            out += "%09";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Turns '%' and the two hex digits after it into one byte, so %0A gives a line feed. A '%' with
// fewer than two characters after it is kept as it is.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Keeps empty parts, so an attachment line with an empty title still has its three fields. An
// empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

// The match is exact, including case and any space after a comma: "a, b" lists "a" and " b". An
// empty address matches nothing.
bool listed(const char* var, const std::string& address) {
    const char* v = std::getenv(var);
    if (!v || !*v) return false;
    for (auto& a : split(v, ','))
        if (!a.empty() && a == address) return true;
    return false;
}

// Leaves *out untouched when the file cannot be opened. Binary mode keeps the bytes as they are.
bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A message name no other process or call can take: O_EXCL on the file.
int reserve_name(const std::string& dir, std::string* base) {
    static unsigned counter = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        char name[64];
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The zero-padded time comes first, so sorting names as text sorts them by time, which
        // read_all relies on. Process id and counter tell apart names made at the same instant.
        std::snprintf(name, sizeof name, "%010lld%09ld-%06d-%04u", (long long)ts.tv_sec, ts.tv_nsec,
                      int(getpid()), counter++ % 10000);
        std::string path = dir + "/" + name + ".msg";
        // O_EXCL makes the open fail when the name is taken, and the next round tries a new time
        // and counter. Other failures use up the tries as well and end in -1.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *base = dir + "/" + name;
            // The descriptor is open for writing, and the caller has to close it.
            return fd;
        }
    }
    return -1;
}

} // namespace

std::string sender() {
    const char* u = std::getenv("MAIL_USER");
    return u && *u ? u : "user";
}

bool logon_refused() {
    const char* v = std::getenv("MAIL_REFUSE_LOGON");
    // Just the value "1" refuses: "yes" or "true" does not.
    return v && std::string(v) == "1";
}

// The whole list is searched for unknown addresses first, so an ambiguous address followed by an
// unknown one gives Unknown.
Refusal check_recipients(const std::vector<std::string>& addresses) {
    for (auto& a : addresses)
        if (listed("MAIL_UNKNOWN_RECIPIENTS", a)) return Refusal::Unknown;
    for (auto& a : addresses)
        if (listed("MAIL_AMBIGUOUS_RECIPIENTS", a)) return Refusal::Ambiguous;
    return Refusal::None;
}

Result deliver(const Message& m) {
    const char* dir = std::getenv("MAIL_DROP");
    if (!dir || !*dir) return Result::NoDrop;
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return Result::NoDrop;
    // All attachments are read before a name is reserved, so a missing one returns without leaving
    // a message file behind.
    std::vector<std::string> contents;
    for (auto& a : m.attachments) {
        std::string bytes;
        if (!read_file(a.source, &bytes)) return Result::AttachmentMissing;
        contents.push_back(std::move(bytes));
    }
    std::string base;
    int fd = reserve_name(dir, &base);
    if (fd < 0) return Result::WriteFailed;
    std::ostringstream text;
    text << "System: " << escape(m.system) << "\nMode: " << escape(m.mode)
         << "\nSender: " << escape(m.sender) << "\n";
    for (auto& [cls, addr] : m.recipients)
        text << "Recipient: " << escape(cls) << "\t" << escape(addr) << "\n";
    text << "Subject: " << escape(m.subject) << "\n";
    // If the directory cannot be made, the files below cannot be opened either, and the check of
    // the stream reports it.
    if (!m.attachments.empty()) ::mkdir((base + ".files").c_str(), 0755);
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        auto& a = m.attachments[i];
        // Copies are named 1, 2 and so on, so equal titles or a slash in a title cannot disturb
        // the file names.
        std::string stored = std::to_string(i + 1);
        std::ofstream out(base + ".files/" + stored, std::ios::binary);
        out << contents[i];
        if (!out) {
            ::close(fd);
            return Result::WriteFailed;
        }
        text << "Attachment: " << escape(a.title) << "\t" << stored << "\t" << escape(a.type)
             << "\n";
    }
    // The note goes last and unescaped, because the reader takes everything after this line as it
    // stands.
    text << "Note:\n" << m.note;
    std::string all = text.str();
    // A write that stores only part of the text counts as failed too.
    bool ok = ::write(fd, all.data(), all.size()) == ssize_t(all.size());
    ::close(fd);
    return ok ? Result::Delivered : Result::WriteFailed;
}

std::vector<Message> read_all(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // The name must be longer than the ending itself, so a file called just ".msg" is
            // passed over.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".msg") == 0) names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<Message> out;
    for (auto& n : names) {
        std::string all;
        if (!read_file(dir + "/" + n, &all)) continue;
        Message m;
        std::string base = dir + "/" + n.substr(0, n.size() - 4);
        size_t pos = 0;
        while (pos < all.size()) {
            size_t eol = all.find('\n', pos);
            if (eol == std::string::npos) eol = all.size();
            std::string line = all.substr(pos, eol - pos);
            pos = eol + 1;
            // Tested before the search for ": ", which this line does not contain. It also ends
            // the parsing, so note text that looks like a header is not taken for one.
            if (line == "Note:") {
                m.note = pos < all.size() ? all.substr(pos) : std::string();
                break;
            }
            // The first ": " splits the line, so "Subject: Re: lunch" keeps "Re: lunch" as its
            // value. Lines without one are skipped.
            size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            std::string key = line.substr(0, colon), value = line.substr(colon + 2);
            // Split before unescaping, so a tab inside a title, still %09 here, does not count as
            // a separator.
            auto fields = split(value, '\t');
            if (key == "System")
                m.system = unescape(value);
            else if (key == "Mode")
                m.mode = unescape(value);
            else if (key == "Sender")
                m.sender = unescape(value);
            else if (key == "Subject")
                m.subject = unescape(value);
            else if (key == "Recipient" && fields.size() == 2)
                m.recipients.push_back({unescape(fields[0]), unescape(fields[1])});
            else if (key == "Attachment" && fields.size() == 3) {
                Attachment a;
                a.title = unescape(fields[0]);
                a.stored = fields[1];
                a.type = unescape(fields[2]);
                // When the copy cannot be opened, contents stays empty and the attachment is
                // listed all the same.
                read_file(base + ".files/" + a.stored, &a.contents);
                m.attachments.push_back(a);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace maildrop
