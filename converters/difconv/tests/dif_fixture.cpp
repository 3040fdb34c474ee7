/*
 * Runs the DIF driver inside a conversion host and hands back what a test can compare. An import
 * feeds bytes in and collects the status, tokens and table; an export sends a table or a token
 * list and collects the bytes written. Each run has its own host and stream, while the loaded
 * driver is shared by them.
 */
#include "dif_fixture.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace convhost;

namespace diftest {

const Driver& driver() {
    // Loaded on the first call. If loading throws, the static stays uninitialised and the next
    // call tries again.
    static std::unique_ptr<Driver> d = [] {
        std::string err;
        auto loaded = Driver::load("difconv", &err);
        if (!loaded) throw std::runtime_error(err);
        return loaded;
    }();
    return *d;
}

std::string dif(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines)
        s += l + "\r\n";
    return s;
}

// The counts say 2 and 2 whatever data a test appends; the import does not use them.
std::string header() {
    return dif({"TABLE", "0,1", "\"t\"", "VECTORS", "0,2", "\"\"", "TUPLES", "0,2", "\"\"", "DATA",
                "0,0", "\"\""});
}

std::string Imported::shape() const {
    std::string s;
    for (auto& t : tokens) {
        if (!s.empty()) s += ' ';
        if (t.code == CVT_TOK_TEXT) {
            s += "'" + to_utf8(t.text) + "'";
        } else if (t.code == CVT_TOK_TABLE) {
            s += t.subCode == CVT_SUB_END_CELL ? "E1" : t.subCode == CVT_SUB_END_ROW ? "E4" : "E?";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X", t.code);
            s += hex;
        }
    }
    return s;
}

Imported import(const std::string& bytes, HostOptions options) {
    Host host(options);
    CvtHandle in = open_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    Imported r;
    r.status = host.run_import(driver(), 800, in);
    close_stream(in);
    r.tokens = host.tokens();
    r.table = host.table();
    return r;
}

namespace {
template <class Send> Exported run_export(Send send) {
    Host host;
    CvtHandle out = open_empty();
    Exported r;
    r.status = host.begin_export(driver(), 800, out);
    // A failed begin gets no finish. After a failed send, finish still runs to free the work area,
    // but the status of the send is the one kept.
    if (r.status == CVT_OK) {
        r.status = send(host);
        CvtStatus finished = host.finish_export();
        if (r.status == CVT_OK) r.status = finished;
    }
    // This refers into the stream, so the bytes are copied before the stream is closed.
    auto& data = find_stream(out)->data;
    r.bytes.assign(data.begin(), data.end());
    close_stream(out);
    return r;
}
} // namespace

Exported export_table(const Table& table) {
    return run_export([&](Host& h) { return h.send_table(table); });
}

Exported export_tokens(const std::vector<Token>& tokens) {
    return run_export([&](Host& h) { return h.send_tokens(tokens); });
}

} // namespace diftest
