// The shared driver plumbing against a minimal host of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "converters/driver.h"

namespace {

// A copy of one token as the host saw it. It has to be taken during the call, because emit clears
// the count and the used bytes as soon as PutToken returns.
struct Seen {
    uint8_t code, sub;
    uint16_t count;
    std::vector<uint8_t> bytes;
};
std::vector<Seen> g_seen;
uint8_t g_buffer[64];
CvtStatus g_answer;

CvtStatus put_token(CvtRecord* r) {
    const CvtToken& t = *r->token;
    // Eight bytes are enough for the payloads here: "hi" fills four.
    g_seen.push_back({t.code, t.subCode, t.count, {g_buffer, g_buffer + 8}});
    return g_answer;
}
void zero_mem(void* p, uint16_t n) {
    std::memset(p, 0, n);
}

// Supplies just the two services that emit calls; the other slots stay null. The constructor also
// resets the shared globals, so no test sees tokens or a status from an earlier one. The record
// points into this object, so it must not be copied.
struct MiniHost {
    CvtToken token{0, 0, 0, g_buffer};
    CvtEntry in{}, out{};
    CvtServices services{};
    CvtRecord record{};
    MiniHost() {
        services.PutToken = put_token;
        services.ZeroMem = zero_mem;
        record.token = &token;
        record.importEntry = &in;
        record.exportEntry = &out;
        record.services = &services;
        g_seen.clear();
        g_answer = 0;
        std::memset(g_buffer, 0, sizeof g_buffer);
    }
};

// The two functions are never called; they only provide distinct addresses to compare.
CvtStatus fn_a(CvtRecord*) {
    return 1;
}
CvtStatus fn_b(CvtRecord*) {
    return 2;
}

TEST(DriverPlumbing, KeepsACopyOfTheServicesAndInstallsFunctions) {
    MiniHost h;
    cvt::Conversion c;
    c.keep(&h.record);
    h.services.PutToken = nullptr; // the host's table may change afterwards
    EXPECT_EQ(c.svc.PutToken, put_token);
    cvt::install_import(c, fn_a, fn_b);
    // The order is reversed for export, so mixing up the two entries or their slots fails below.
    cvt::install_export(c, fn_b, fn_a);
    EXPECT_EQ(h.in.first, fn_a);
    EXPECT_EQ(h.in.second, fn_b);
    EXPECT_EQ(h.out.first, fn_b);
    EXPECT_EQ(h.out.second, fn_a);
}

TEST(DriverPlumbing, EmitZeroFillsWhatThePayloadUsed) {
    MiniHost h;
    cvt::Conversion c;
    c.keep(&h.record);
    c.chars()[0] = 'h';
    c.chars()[1] = 'i';
    EXPECT_EQ(cvt::emit_text(c, 2), 0);
    EXPECT_EQ(cvt::emit_text(c, 0), 0); // an empty run is not emitted
    c.payload()[0] = 7;
    // A nonzero answer shows that emit returns the host's status and still clears the buffer.
    g_answer = 0x55;
    EXPECT_EQ(cvt::emit(c, 0xD1, 1, 1), 0x55);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].code, 0);
    EXPECT_EQ(g_seen[0].count, 2);
    EXPECT_EQ(g_seen[0].bytes[0], 'h');
    EXPECT_EQ(g_seen[1].code, 0xD1);
    EXPECT_EQ(g_seen[1].sub, 1);
    EXPECT_EQ(g_seen[1].count, 0);
    EXPECT_EQ(g_seen[1].bytes[0], 7);
    EXPECT_EQ(h.token.count, 0);
    EXPECT_TRUE(std::all_of(g_buffer, g_buffer + sizeof g_buffer, [](uint8_t b) { return !b; }));
}

TEST(DriverPlumbing, ListFormats) {
    const uint16_t list[] = {846, 847, 845};
    uint16_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(cvt::list_formats(list, 3, nullptr, 0), 3);
    // Zero capacity with a real array copies nothing, whereas a null array asks for the length.
    EXPECT_EQ(cvt::list_formats(list, 3, out, 0), 0);
    EXPECT_EQ(cvt::list_formats(list, 3, out, 2), 2);
    EXPECT_EQ(out[1], 847);
    // The element past the capacity stays untouched.
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(cvt::list_formats(list, 3, out, 4), 3);
    EXPECT_EQ(out[2], 845);
    EXPECT_EQ(cvt::list_formats(list, 0, out, 4), 0);
}

} // namespace
