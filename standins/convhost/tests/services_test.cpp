// The host's services as a driver sees them through the service table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "convhost/host.h"

using namespace convhost;

namespace {

// Calls go through this table as a driver's would, while helpers such as find_stream and
// open_bytes reach the same streams from the host's side.
const CvtServices& S = host_services();

// Copies the whole content whatever the current position is. The handle must be open, since the
// result of find_stream is used without a check.
std::vector<uint8_t> bytes_of(CvtHandle h) {
    return find_stream(h)->data;
}

// Closes its stream at the end of the scope, so a failed ASSERT, which returns from the test
// early, leaves no stream open.
struct TempStream {
    CvtHandle h = 0;
    TempStream() { EXPECT_EQ(S.OpenTemp(&h, 0, 0), CVT_OK); }
    ~TempStream() {
        if (h) S.CloseTemp(&h);
    }
};

TEST(Streams, TempStreamWritesReadsBackAndCloses) {
    size_t before = open_stream_count();
    CvtHandle h = 0;
    ASSERT_EQ(S.OpenTemp(&h, 0, 0), CVT_OK);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(S.WriteByte(h, 0x41), CVT_OK);
    EXPECT_EQ(S.WriteWord(h, 0x1234), CVT_OK);
    EXPECT_EQ(S.WriteBlock(h, "\x01\x02\x03\x04", 4), CVT_OK);
    // One byte, a word of two and a block of four make 7.
    EXPECT_EQ(S.GetSize(h), 7u);
    // Writing left the position at the end. Mode 1 counts from the start of the stream, so 0
    // rewinds it.
    EXPECT_EQ(S.SetPos(h, 0, 1), CVT_OK);
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    EXPECT_EQ(S.ReadByte(h, &b), CVT_OK);
    EXPECT_EQ(b, 0x41);
    EXPECT_EQ(S.ReadWord(h, &w), CVT_OK);
    EXPECT_EQ(w, 0x1234); // little-endian: 34 12 on the stream
    EXPECT_EQ(bytes_of(h)[1], 0x34);
    EXPECT_EQ(S.ReadDword(h, &d), CVT_OK);
    // The block 01 02 03 04 read as a little-endian dword has its first byte lowest.
    EXPECT_EQ(d, 0x04030201u);
    EXPECT_EQ(S.ReadByte(h, &b), CVT_END_OF_STREAM);
    EXPECT_EQ(S.ReadWord(h, &w), CVT_END_OF_STREAM);
    EXPECT_EQ(S.CloseTemp(&h), CVT_OK);
    // CloseTemp takes the handle's address and clears it.
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(open_stream_count(), before);
}

TEST(Streams, ReadsAtTheEndReportTheEndAndDoNotMove) {
    CvtHandle h = open_bytes({1, 2, 3});
    uint32_t d = 0;
    uint32_t pos = 0;
    // Three bytes cannot fill a dword. The read takes none of them, which is why the block read
    // further down still gets all three.
    EXPECT_EQ(S.ReadDword(h, &d), CVT_END_OF_STREAM);
    EXPECT_EQ(S.GetPos(h, &pos, 1), CVT_OK);
    EXPECT_EQ(pos, 0u);
    uint8_t buf[8];
    uint16_t got = 0;
    EXPECT_EQ(S.ReadBlock(h, buf, 8, &got), CVT_OK); // a short read is not the end
    EXPECT_EQ(got, 3);
    // With nothing left, a block read does report the end, and it sets the count to 0.
    EXPECT_EQ(S.ReadBlock(h, buf, 8, &got), CVT_END_OF_STREAM);
    EXPECT_EQ(got, 0);
    close_stream(h);
}

TEST(Streams, SetEndKeepsWhatWasWrittenBeforeIt) {
    TempStream t;
    for (uint8_t i = 0; i < 10; ++i)
        S.WriteByte(t.h, i);
    // The next write replaces the fifth byte and leaves the position at 5. SetEnd cuts there, so
    // ten bytes become five.
    ASSERT_EQ(S.SetPos(t.h, 4, 1), CVT_OK);
    S.WriteByte(t.h, 0xEE);
    EXPECT_EQ(S.SetEnd(t.h), CVT_OK);
    EXPECT_EQ(bytes_of(t.h), (std::vector<uint8_t>{0, 1, 2, 3, 0xEE}));
    EXPECT_EQ(S.GetSize(t.h), 5u);
    // Written again from the start: nothing of the older content shows.
    S.SetPos(t.h, 0, 1);
    // One byte from the start and SetEnd at position 1 leave a stream of one byte, so the second
    // read below meets the end.
    S.WriteByte(t.h, 7);
    S.SetEnd(t.h);
    S.SetPos(t.h, 0, 1);
    uint8_t b = 0;
    EXPECT_EQ(S.ReadByte(t.h, &b), CVT_OK);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(S.ReadByte(t.h, &b), CVT_END_OF_STREAM);
}

TEST(Streams, PositionModesRoundTripAndDifferInsideAFile) {
    auto path = std::filesystem::temp_directory_path() / "convhost_modes.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f << "0123456789";
    }
    CvtHandle h = 0;
    ASSERT_EQ(open_file(path.string(), &h, 4), CVT_OK);
    uint8_t b = 0;
    S.ReadByte(h, &b);
    EXPECT_EQ(b, '4'); // the stream starts at file offset 4
    S.ReadByte(h, &b);
    uint32_t p0 = 0, p1 = 0;
    EXPECT_EQ(S.GetPos(h, &p0, 0), CVT_OK);
    EXPECT_EQ(S.GetPos(h, &p1, 1), CVT_OK);
    // Mode 0 counts from the start of the file and mode 1 from the start of the stream. Two bytes
    // read from offset 4 give 4 + 2 = 6 in the one and 2 in the other.
    EXPECT_EQ(p0, 6u);
    EXPECT_EQ(p1, 2u);
    // Moves on by one byte, so that the SetPos below has something to undo.
    S.ReadByte(h, &b);
    EXPECT_EQ(S.SetPos(h, p0, 0), CVT_OK);
    EXPECT_EQ(S.ReadByte(h, &b), CVT_OK);
    EXPECT_EQ(b, '6');
    EXPECT_EQ(S.SetPos(h, p1, 1), CVT_OK);
    EXPECT_EQ(S.ReadByte(h, &b), CVT_OK);
    EXPECT_EQ(b, '6');
    EXPECT_EQ(S.SetPos(h, 0, 1), CVT_OK);
    EXPECT_EQ(S.ReadByte(h, &b), CVT_OK);
    EXPECT_EQ(b, '4');
    // Outside the stream or an unknown mode: refused, position kept.
    EXPECT_EQ(S.SetPos(h, 3, 0), kBadArgument);
    // The file has ten bytes, so the stream from offset 4 has six: file position 3 lies before its
    // start and stream position 7 past its end.
    EXPECT_EQ(S.SetPos(h, 7, 1), kBadArgument);
    EXPECT_EQ(S.SetPos(h, 0, 2), kBadArgument);
    EXPECT_EQ(S.GetPos(h, &p1, 1), CVT_OK);
    // One byte was read since the rewind, and the three refused calls did not move the position.
    EXPECT_EQ(p1, 1u);
    EXPECT_EQ(S.WriteByte(h, 1), kReadOnly);
    close_stream(h);
    std::filesystem::remove(path);
}

TEST(Streams, SkipBytesMovesBothWays) {
    CvtHandle h = open_bytes({10, 11, 12, 13, 14});
    uint8_t b = 0;
    EXPECT_EQ(S.SkipBytes(h, 3), CVT_OK);
    S.ReadByte(h, &b);
    EXPECT_EQ(b, 13);
    // The position is 4 after skipping three and reading one, so -3 leads to 1, where the 11 is.
    EXPECT_EQ(S.SkipBytes(h, -3), CVT_OK);
    S.ReadByte(h, &b);
    EXPECT_EQ(b, 11);
    // From position 2 this would land at -1. Going back too far is a bad argument, while going
    // forward too far, as below, is the end of the stream.
    EXPECT_EQ(S.SkipBytes(h, -3), kBadArgument);
    EXPECT_EQ(S.SkipBytes(h, 10), CVT_END_OF_STREAM);
    close_stream(h);
}

TEST(Streams, UnknownHandlesAndFilesAreRefused) {
    uint8_t b = 0;
    EXPECT_EQ(S.ReadByte(0, &b), kBadHandle);
    EXPECT_EQ(S.WriteByte(999999, 1), kBadHandle);
    // GetSize has no status to return, so an unknown handle gives size 0.
    EXPECT_EQ(S.GetSize(999999), 0u);
    // Starts nonzero, so the check below shows that a failed open clears the handle.
    CvtHandle h = 5;
    EXPECT_EQ(open_file("/nonexistent/dir/file.dif", &h), kFileError);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(save_file(open_empty(), "/nonexistent/dir/out.dif"), kFileError);
}

TEST(Memory, AllocMemZeroFillsAndFreeMemClearsTheSlot) {
    void* slot = nullptr;
    ASSERT_EQ(S.AllocMem(&slot, 300), CVT_OK);
    ASSERT_NE(slot, nullptr);
    const uint8_t* p = static_cast<uint8_t*>(slot);
    EXPECT_TRUE(std::all_of(p, p + 300, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(S.FreeMem(&slot), CVT_OK);
    EXPECT_EQ(slot, nullptr);

    // The slot is null from the FreeMem above, and a failed allocation must leave it so.
    faults().allocsBeforeFailure = 0;
    EXPECT_EQ(S.AllocMem(&slot, 10), kNoMemory);
    EXPECT_EQ(slot, nullptr);
    faults() = Faults{};
}

TEST(Memory, CopyServices) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    // The limit counts the closing zero, and the result points at that zero, so a further CopyStr
    // can append there.
    char* end = S.CopyStr(dst, "abc", sizeof dst);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(end, dst + 3);
    // Five bytes are left: "defg" and the zero fill them.
    end = S.CopyStr(end, "defghijk", uint16_t(sizeof dst - 3)); // appends, cut to the room left
    EXPECT_STREQ(dst, "abcdefg");
    EXPECT_EQ(end, dst + 7);

    uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    // A plain forward copy would spread the first 1 over the bytes after it. The expected 1, 1, 2,
    // 3, 4 needs a copy that allows for the overlap.
    S.CopyMem(buf + 1, buf, 4); // overlapping
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{1, 1, 2, 3, 4, 6}));
    S.ZeroMem(buf, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0, 0, 0, 3, 4, 6}));

    const uint16_t src[] = {'h', 'i', 0};
    uint16_t w[4] = {9, 9, 9, 9};
    // Unlike CopyStr, the result is one past the zero: two letters and the zero give w + 3.
    EXPECT_EQ(S.CopyWStr(w, src, 4), w + 3); // the zero is copied
    EXPECT_EQ(w[2], 0);
    // The limit of 4 is not filled up: what lies after the zero keeps its old value.
    EXPECT_EQ(w[3], 9);
    EXPECT_EQ(S.CopyWStr(w, src, 1), w + 1);
    EXPECT_EQ(S.CompareWStr(src, src), 0);
    const uint16_t other[] = {'h', 0};
    EXPECT_NE(S.CompareWStr(src, other), 0);
    // Only a difference is checked, in both orders. The sign is left open.
    EXPECT_NE(S.CompareWStr(other, src), 0);
}

TEST(Characters, Windows1252BothWays) {
    struct Case {
        uint16_t native;
        uint16_t host;
    } cases[] = {{'A', 'A'}, {0x80, 0x20AC}, {0x92, 0x2019}, {0xE9, 0xE9}, {0xFF, 0xFF}};
    // Most codes equal their Unicode value. 0x80 and 0x92 lie in the range where Windows-1252 has
    // characters of its own, the euro sign and the right single quote.
    for (auto c : cases) {
        EXPECT_EQ(S.CharFromNative(nullptr, c.native), c.host) << c.native;
        EXPECT_EQ(S.CharToNative(nullptr, c.host), c.native) << c.host;
    }
    EXPECT_EQ(S.CharToNative(nullptr, 0x4E00), 0); // no native form
}

TEST(Tables, ListEntriesFontsAndDateNames) {
    const uint16_t* e = static_cast<const uint16_t*>(S.GetListEntry(0x8000));
    ASSERT_NE(e, nullptr);
    const uint16_t dollar[] = {'$', 0};
    // The text of an entry starts at its second 16-bit word.
    EXPECT_EQ(S.CompareWStr(e + 1, dollar), 0);
    const uint16_t* euro = static_cast<const uint16_t*>(S.GetListEntry(0x8003));
    ASSERT_NE(euro, nullptr);
    EXPECT_EQ(euro[1], 0x20AC);
    EXPECT_EQ(S.GetListEntry(0x8000 | 6), nullptr);

    uint8_t d[452] = {};
    // The font name stands at byte 24. It is matched without regard to case and rewritten in the
    // host's own spelling.
    std::strcpy(reinterpret_cast<char*>(d + 24), "times new ROMAN");
    EXPECT_EQ(S.FindFont(d), CVT_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(d + 24), "Times New Roman");
    // Bytes 58 and 59 form one little-endian number, put together here so that the test does not
    // depend on the machine's byte order.
    EXPECT_EQ(d[58] | d[59] << 8, 2);
    // Clears what the last lookup wrote, so each result comes from its own call.
    std::memset(d, 0, sizeof d);
    std::strcpy(reinterpret_cast<char*>(d + 24), "Symbol");
    S.FindFont(d);
    EXPECT_EQ(d[15], 2);
    EXPECT_EQ(d[23], 2);
    std::memset(d, 0, sizeof d);
    std::strcpy(reinterpret_cast<char*>(d + 24), "Arial Black");
    S.FindFont(d);
    // This name is not matched: the number stays 0 and the spelling stays as given.
    EXPECT_EQ(d[58] | d[59] << 8, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(d + 24), "Arial Black");

    Host host;
    const CvtDateBlock* names = host.record()->dateBlock;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(names->monthNames[0])), u"January");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(names->dayNames[0])), u"Sunday");
    EXPECT_EQ(host.record()->settings->settings, host.settings());
}

// Encoding 3 frames an extended character with 0xC0 at both ends and encoding 4 with 0xF0, so C0
// 00 20 C0 turns into F0 00 20 F0. A plain 0xF0 in encoding 3 would look like a frame in encoding
// 4, so it is written as the group F0 F0 00 F0.
TEST(Reencode, BetweenEncodingsThreeAndFour) {
    struct Case {
        std::vector<uint8_t> enc3, enc4;
    } cases[] = {
        {{'a', 'b'}, {'a', 'b'}},
        {{0xC0, 0x00, 0x20, 0xC0, 'x'}, {0xF0, 0x00, 0x20, 0xF0, 'x'}}, // an extended character
        {{0xF0}, {0xF0, 0xF0, 0x00, 0xF0}},                             // the other framing byte
        {{}, {}},
    };
    Host host;
    for (auto& c : cases) {
        TempStream t;
        find_stream(t.h)->data = c.enc3;
        // Leaves the position at the end, as after writing. The conversion must still cover the
        // whole stream and finish at position 0.
        find_stream(t.h)->pos = c.enc3.size();
        // The call gets a copy of the handle, and the checks on t.h show that the result lands in
        // the same stream.
        CvtHandle h = t.h;
        EXPECT_EQ(host.record()->reencoder->reencode(host.record(), &h, 3, 4, 0), CVT_OK);
        EXPECT_EQ(bytes_of(t.h), c.enc4);
        EXPECT_EQ(find_stream(t.h)->pos, 0u);
        EXPECT_EQ(reencode(host.record(), &h, 4, 3, 0), CVT_OK);
        EXPECT_EQ(bytes_of(t.h), c.enc3);
    }
    TempStream t;
    // 0xC0 opens a group of four bytes, and only one more byte follows.
    find_stream(t.h)->data = {'a', 0xC0, 0x01};
    CvtHandle h = t.h;
    EXPECT_EQ(reencode(host.record(), &h, 3, 4, 0), kBadEncoding);
    EXPECT_EQ(reencode(host.record(), &h, 3, 5, 0), kBadArgument);
}

} // namespace
