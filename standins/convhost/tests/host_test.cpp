// The host's token consumer, table model, CSV forms and driver loading.
#include <gtest/gtest.h>

#include "convhost/host.h"

using namespace convhost;

namespace {

// A driver of the test's own: its run emits the tokens of `g_script`.
struct Scripted {
    // code and sub are copied unchanged into the token's code and subCode, and text becomes its
    // 16-bit characters and its count.
    uint8_t code, sub;
    std::u16string text;
    // Used only when text is empty: it then becomes the first byte of the token buffer, as the 12
    // does in {0xC3, 0, u"", 12}.
    uint8_t payload0;
};
std::vector<Scripted> g_script;
// Calls of script_close since run_script last set it to zero.
int g_closed;
// The importWork slot as script_close found it after FreeMem, kept because the record is out of
// reach once the host is gone.
void* g_workAfterClose;

// Refills the record's one token for every script entry and hands it over with PutToken. A nonzero
// status ends the run and is returned, so a stop asked for by the host travels back out through
// the driver.
CvtStatus script_run(CvtRecord* r) {
    for (auto& s : g_script) {
        CvtToken& t = *r->token;
        auto* chars = static_cast<uint16_t*>(t.buffer);
        for (size_t i = 0; i < s.text.size(); ++i)
            chars[i] = s.text[i];
        // The index is in bytes, two for each character: after "ab" the zero goes to byte 4.
        static_cast<uint8_t*>(t.buffer)[s.text.empty() ? 0 : s.text.size() * 2] = 0;
        if (s.text.empty()) static_cast<uint8_t*>(t.buffer)[0] = s.payload0;
        t.code = s.code;
        t.subCode = s.sub;
        t.count = uint16_t(s.text.size());
        CvtStatus st = r->services->PutToken(r);
        // Done before the status is looked at, so neither text nor payload of this entry can show
        // up in the next token.
        r->services->ZeroMem(t.buffer, 64);
        if (st) return st;
    }
    return CVT_OK;
}
CvtStatus script_close(CvtRecord* r) {
    ++g_closed;
    CvtStatus st = r->services->FreeMem(&r->importWork);
    g_workAfterClose = r->importWork;
    return st;
}
CvtStatus script_init(CvtRecord* r) {
    r->importEntry->first = script_run;
    r->importEntry->second = script_close;
    // The allocation's status is the status of the whole init, which lets a test make init fail
    // through faults().
    return r->services->AllocMem(&r->importWork, 16);
}
// Reports one format even when f is null or cap is 0, so the count can be asked for without a
// buffer.
uint16_t script_list(uint16_t* f, uint16_t cap) {
    if (f && cap) f[0] = 42;
    return 1;
}

// Runs a fresh host over the script with format 42 and returns its table. The import status is not
// checked here: a caller that cares passes st, and one that wants the raw token list passes
// tokens.
Table run_script(std::vector<Scripted> script, HostOptions options = {}, CvtStatus* st = nullptr,
                 std::vector<Token>* tokens = nullptr) {
    g_script = std::move(script);
    g_closed = 0;
    // The null last argument leaves the driver without an export side.
    auto d = Driver::from_exports(script_list, script_list, script_init, nullptr);
    Host host(options);
    CvtStatus s = host.run_import(*d, 42, 0);
    if (st) *st = s;
    if (tokens) *tokens = host.tokens();
    return host.table();
}

// The consumer takes 0xDE with '1' as the end of a cell and with '4' as the end of a row. kSep
// adds neither text nor a cell to the table.
const Scripted kCellEnd{0xDE, '1', u"", 0}, kRowEnd{0xDE, '4', u"", 0}, kSep{0x0A, 0, u"", 0};

TEST(Consumer, BuildsCellsRowsAndAttributes) {
    Table t = run_script({{0, 0, u"a", 0},
                          {0, 0, u"b", 0},
                          kCellEnd,
                          kSep,
                          {0xC3, 0, u"", 12},
                          {0, 0, u"bold", 0},
                          {0xC4, 0, u"", 12},
                          kCellEnd,
                          kRowEnd,
                          kCellEnd, // an empty cell
                          {0, 0, u"open", 0},
                          kRowEnd, // closes the open cell too
                          {0, 0, u"tail", 0}});
    ASSERT_EQ(t.rows.size(), 3u);
    // A row end straight after a cell end adds no further cell, so the first row has two cells and
    // not three.
    ASSERT_EQ(t.rows[0].size(), 2u);
    // Text tokens with no cell end between them are joined: "a" and "b" give "ab".
    EXPECT_EQ(t.rows[0][0], (Cell{u"ab", 0}));
    // Payload 12 is a bit number, hence 1u << 12. The attribute is switched off again before the
    // cell ends and still counts, because the text arrived while it was on.
    EXPECT_EQ(t.rows[0][1], (Cell{u"bold", 1u << 12}));
    ASSERT_EQ(t.rows[1].size(), 2u);
    EXPECT_EQ(t.rows[1][0], (Cell{u"", 0}));
    EXPECT_EQ(t.rows[1][1], (Cell{u"open", 0}));
    ASSERT_EQ(t.rows[2].size(), 1u); // what the stream left open is kept
    EXPECT_EQ(t.rows[2][0].text, u"tail");
    EXPECT_EQ(g_closed, 1);
}

TEST(Consumer, RecordsTokensWithPayloadsOfOtherCodes) {
    std::vector<Token> tokens;
    run_script({{0, 0, u"x", 0}, kCellEnd, {0xD1, 1, u"", 7}}, {}, nullptr, &tokens);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].text, u"x");
    // The first buffer byte was written for this token as well, but no payload is recorded for a
    // cell end.
    EXPECT_TRUE(tokens[1].payload.empty());
    EXPECT_EQ(tokens[2].code, 0xD1);
    EXPECT_EQ(tokens[2].payload, std::vector<uint8_t>{7});
}

TEST(Consumer, StopStatusReachesTheDriverAndCloseStillRuns) {
    CvtStatus st = 0;
    std::vector<Token> tokens;
    HostOptions o;
    // The second PutToken returns stopStatus. That token is still recorded, so two are expected,
    // and kSep and kRowEnd are not sent.
    o.stopAt = 2;
    o.stopStatus = 0x1234;
    run_script({{0, 0, u"a", 0}, kCellEnd, kSep, kRowEnd}, o, &st, &tokens);
    EXPECT_EQ(st, 0x1234);
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(g_workAfterClose, nullptr);
}

TEST(Consumer, FailedInitIsReturnedAndNothingRuns) {
    // Zero lets no allocation through, so the AllocMem in script_init fails.
    faults().allocsBeforeFailure = 0;
    CvtStatus st = 0;
    run_script({{0, 0, u"a", 0}}, {}, &st);
    // The fault setting outlives the host and would fail allocations in later tests.
    faults() = Faults{};
    EXPECT_EQ(st, kNoMemory);
    EXPECT_EQ(g_closed, 0);
}

TEST(Csv, WritesAndParsesQuotedFields) {
    Table t = make_table(
        {{"plain", "with,comma", "say \"hi\""}, {"", "two\r\nlines", "\xC3\xA9t\xC3\xA9"}});
    std::string csv = to_csv(t);
    // A comma, a quote or a line break puts a field in quotes, and a quote inside is doubled, so
    // say "hi" becomes "say ""hi""". An empty field stays bare, and each row ends in CR LF.
    EXPECT_EQ(csv,
              "plain,\"with,comma\",\"say \"\"hi\"\"\"\r\n,\"two\r\nlines\",\xC3\xA9t\xC3\xA9\r\n");
    Table back;
    std::string err;
    ASSERT_TRUE(parse_csv(csv, &back, &err)) << err;
    EXPECT_EQ(back, t);
    // The table holds UTF-16 while the CSV is UTF-8: the bytes C3 A9 are the one character U+00E9.
    EXPECT_EQ(t.rows[1][2].text, u"\u00E9t\u00E9");
}

TEST(Csv, RowsWithoutFinalLineBreakAndShortRows) {
    Table t;
    std::string err;
    ASSERT_TRUE(parse_csv("a,b\nc", &t, &err));
    // A bare LF ends a row too, and the short row keeps its single cell instead of being padded to
    // two.
    EXPECT_EQ(t, make_table({{"a", "b"}, {"c"}}));
    // t still holds the rows of the parse before, so this also shows that parsing starts from an
    // empty table.
    ASSERT_TRUE(parse_csv("", &t, &err));
    EXPECT_TRUE(t.rows.empty());
    EXPECT_FALSE(parse_csv("a,\"open\nb", &t, &err));
    EXPECT_NE(err.find("line 2"), std::string::npos);
}

TEST(Loader, RefusesMissingLibrariesAndNonDrivers) {
    std::string err;
    EXPECT_EQ(Driver::load("nosuchdriver", &err), nullptr);
    EXPECT_NE(err.find("nosuchdriver"), std::string::npos);
    err.clear();
    EXPECT_EQ(Driver::load("platform", &err), nullptr); // a library, but no format lists
    EXPECT_NE(err.find("not a converter driver"), std::string::npos);
}

TEST(Loader, ListsFormatsAndRefusesAMissingDirection) {
    auto d = Driver::from_exports(script_list, script_list, script_init, nullptr);
    EXPECT_EQ(d->import_formats(), std::vector<uint16_t>{42});
    Host host;
    // from_exports got no export init, so this direction is refused and no export is begun, which
    // the send below depends on.
    EXPECT_EQ(host.begin_export(*d, 42, open_empty()), CVT_ERR_WRONG_KIND);
    EXPECT_EQ(host.send(0, 0, u"x"), kBadArgument); // no export begun
}

} // namespace

namespace {

// Objects: the first in the host's buffer, the second in a block of the
// driver's own that the record points to for the one call.
uint8_t g_ownBlock[5] = {9, 8, 7, 6, 5};
// One entry for each object taken: its bytes, then its type, then its class.
std::vector<std::vector<uint8_t>> g_received;

// klass is left alone for the first object and set to 4 for the second, so the replay is expected
// to show class 0 and then 4.
CvtStatus object_run(CvtRecord* r) {
    CvtObject& o = *r->object;
    auto* host = static_cast<uint8_t*>(o.buffer);
    host[0] = 1, host[1] = 2, host[2] = 3;
    o.size = 3;
    o.type = 17;
    if (CvtStatus st = r->services->PutToken(r)) return st;
    // The buffer pointer is the host's, so it is put back before returning. The status is kept in
    // st meanwhile, so the pointer is restored even when PutToken fails.
    void* saved = o.buffer;
    o.buffer = g_ownBlock;
    o.size = sizeof g_ownBlock;
    o.type = 2;
    o.klass = 4;
    CvtStatus st = r->services->PutToken(r);
    o.buffer = saved;
    return st;
}
CvtStatus object_close(CvtRecord*) {
    return CVT_OK;
}
CvtStatus object_init_fr(CvtRecord* r) {
    r->importEntry->first = object_run;
    r->importEntry->second = object_close;
    return CVT_OK;
}
// Copies the bytes out during the call and appends type and class, so one vector comparison covers
// all three: bytes 1, 2, 3 with type 17 and class 0 give {1, 2, 3, 17, 0}.
CvtStatus object_take(CvtRecord* r) {
    const CvtObject& o = *r->object;
    auto* p = static_cast<const uint8_t*>(o.buffer);
    std::vector<uint8_t> got(p, p + o.size);
    got.push_back(o.type);
    got.push_back(o.klass);
    g_received.push_back(got);
    return CVT_OK;
}
CvtStatus object_init_to(CvtRecord* r) {
    r->exportEntry->first = object_take;
    r->exportEntry->second = object_close;
    return CVT_OK;
}

TEST(Objects, ImportRecordsEachObjectAndExportReplaysThem) {
    auto d = Driver::from_exports(script_list, script_list, object_init_fr, object_init_to);
    HostOptions o;
    o.objects = true;
    Host host(o);
    ASSERT_EQ(host.run_import(*d, 42, 0), CVT_OK);
    ASSERT_EQ(host.tokens().size(), 2u);
    EXPECT_TRUE(host.tokens()[0].object);
    EXPECT_EQ(host.tokens()[0].objectType, 17);
    EXPECT_EQ(host.tokens()[0].payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(host.tokens()[1].objectClass, 4);
    EXPECT_EQ(host.tokens()[1].payload, (std::vector<uint8_t>{9, 8, 7, 6, 5}));

    g_received.clear();
    Host out;
    CvtHandle file = open_empty();
    ASSERT_EQ(out.begin_export(*d, 42, file), CVT_OK);
    ASSERT_EQ(out.send_tokens(host.tokens()), CVT_OK);
    close_stream(file);
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0], (std::vector<uint8_t>{1, 2, 3, 17, 0}));
    EXPECT_EQ(g_received[1], (std::vector<uint8_t>{9, 8, 7, 6, 5, 2, 4}));
}

} // namespace
