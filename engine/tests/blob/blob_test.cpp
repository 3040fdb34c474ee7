// Blobs end to end: writing into areas and caller files, reading back, the
// segment layout of a blob file, seeking, damage and identity checks, and the
// refusal of reference names that leave their directory.
#include <algorithm>
#include <cstring>

#include "blob_fixture.h"

namespace blobtest {
namespace {

// Walks a blob file's segments: raw lengths, flags and the item types of each.
struct SegmentInfo {
    // Bytes of blob data in the segment before compression. Item bytes are not counted: the
    // 1000-byte blob below gives 1000 although its segment also carries two items.
    uint32_t raw;
    // The raw flag word, pad bits included, so a test that compares it exactly has to mask
    // SEG_PAD_MASK where those bits may be set.
    uint16_t flags;
    uint16_t kind;
    std::vector<uint8_t> items;
};
// Follows the total length stored in each segment to the next one. A wrong signature is reported
// and the walk goes on, but lengths that do not fit stop it, and the segments gathered so far are
// returned.
std::vector<SegmentInfo> segments_of(const std::vector<uint8_t>& f) {
    std::vector<SegmentInfo> out;
    for (size_t off = 0; off + SEG_HEADER <= f.size();) {
        const uint8_t* s = f.data() + off;
        // The header length shares its word with other bits, so the low 12 are kept. It counts
        // from the start of the segment, which makes the items the bytes from SEG_HEADER up to it.
        uint32_t total = le_get16(s + 2), header = le_get16(s + 6) & 0xFFF;
        EXPECT_EQ(SEG_SIGNATURE, le_get16(s));
        // These bounds keep the reads below inside the file, and a total of at least SEG_HEADER +
        // 2 means the walk moves forward each time. The first test also guards the last one, where
        // total - 2 would wrap for a tiny total.
        if (total < SEG_HEADER + 2 || total > f.size() - off || header > total - 2) {
            ADD_FAILURE() << "segment at " << off << " does not fit the file";
            break;
        }
        // The total length is stored a second time in the last two bytes of the segment.
        EXPECT_EQ(total, le_get16(s + total - 2));
        SegmentInfo info{le_get16(s + 8), le_get16(s + 10), le_get16(s + 4), {}};
        // Chained items are stored as a running XOR that starts from the
        // total length and the checksum: undone before they are read (their
        // stored bytes, which change with the blob's key, once read as an
        // item of length 0 and sent this walk round without end).
        std::vector<uint8_t> items(s + SEG_HEADER, s + std::max<uint32_t>(header, SEG_HEADER));
        if (info.flags & SEG_CHAINED) {
            uint16_t acc = uint16_t(total ^ le_get16(s + 12));
            size_t k = 0;
            for (; k + 2 <= items.size(); k += 2) {
                // The stored word is saved before it is overwritten because it is the key for the
                // next one. With acc 0x1234 and a stored word 0x1230, the plain word is 0x0004 and
                // acc becomes 0x1230.
                const uint16_t word = le_get16(&items[k]);
                le_put16(&items[k], uint16_t(word ^ acc));
                acc = word;
            }
            // An odd last byte has no partner, so it is undone with the low byte of the running
            // value.
            if (k < items.size()) items[k] = uint8_t(items[k] ^ (acc & 0xFF));
        }
        // An item is a type byte, a length byte and its content. The length covers the first two
        // bytes as well, which is why it is the whole step to the next item.
        for (size_t i = 0; i + 1 < items.size(); i += items[i + 1]) {
            if (items[i + 1] == 0) {
                ADD_FAILURE() << "an item of length 0 in the segment at " << off;
                break;
            }
            info.items.push_back(items[i]);
        }
        out.push_back(info);
        off += total;
    }
    return out;
}

TEST_F(BlobTest, SizesReadBackIdentical) {
    for (size_t size :
         {size_t(0), size_t(1), size_t(65000), size_t(65001), size_t(100000), size_t(1) << 20}) {
        for (bool compressible : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (compressible ? " text" : " random"));
            auto data = compressible ? text_bytes(size, uint32_t(size)) : random_bytes(size, 3);
            Node* node = write_blob(AREA_GALLERY, data);
            ASSERT_NE(nullptr, node);
            EXPECT_EQ(data, read_blob(node));
            // Small or well-compressed streams travel inside the reference.
            uint8_t kind = ref(node)[REF_KIND];
            // The kind is checked just at the two ends. Between them, for text of 65000 bytes and
            // more or random data of exactly 65000, the test asks for a correct read back and
            // leaves the storage form open.
            if (size <= 1000) {
                EXPECT_EQ(REF_INLINE, kind);
            }
            if (size >= 65001 && !compressible) {
                EXPECT_EQ(REF_AREA_FILE, kind);
            }
            // The reference holds the size of the caller's data, whatever form it is stored in.
            EXPECT_EQ(size, le_get32(ref(node) + REF_SIZE));
        }
    }
}

TEST_F(BlobTest, ThousandBytesLiveInsideTheReference) {
    auto data = random_bytes(1000, 1);
    Node* node = write_blob(AREA_GALLERY, data);
    ASSERT_NE(nullptr, node);
    const uint8_t* r = ref(node);
    // The first byte gives the length of the fixed part of the reference. For an inline blob the
    // segment stream starts right behind it, at byte 28.
    EXPECT_EQ(28, r[0]);
    EXPECT_EQ(REF_INLINE, r[REF_KIND]);
    EXPECT_EQ(BLOB_OPT_COMPRESS, le_get16(r + REF_OPTIONS));
    EXPECT_EQ(7, le_get16(r + REF_VALUE));
    // The stored size counts the segment stream alone, without the 28 bytes in front.
    EXPECT_EQ(node->length - 28u, le_get32(r + REF_STORED));
    // One segment with the header and trailer items around the raw data.
    std::vector<uint8_t> stream(r + 28, r + node->length);
    auto segs = segments_of(stream);
    ASSERT_EQ(1u, segs.size());
    EXPECT_EQ(1000u, segs[0].raw);
    EXPECT_EQ((std::vector<uint8_t>{ITEM_HEADER, ITEM_TRAILER}), segs[0].items);
    EXPECT_EQ(0u, count_files(dir_));
    EXPECT_EQ(data, read_blob(node));

    BlobHandle b = nullptr;
    char name[PATH_BUFFER];
    ASSERT_EQ(0u, blob_from_node(db_, node, 0, &b, nullptr, nullptr));
    // An inline blob has no file, so both name queries report ERR_NOT_FOUND instead of returning
    // an empty string.
    EXPECT_EQ(ERR_NOT_FOUND, blob_get_info(b, BLOB_INFO_FILE_NAME, name));
    EXPECT_EQ(ERR_NOT_FOUND, blob_get_info(b, BLOB_INFO_PATH, name));
    blob_close(&b);
}

TEST_F(BlobTest, IncompressibleHundredThousandBytesMakeFourRawSegments) {
    auto data = random_bytes(100000, 2);
    Node* node = write_blob(AREA_GALLERY, data);
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(REF_AREA_FILE, ref(node)[REF_KIND]);
    std::string file = blob_file(node);
    auto segs = segments_of(read_file(file));
    ASSERT_EQ(4u, segs.size());
    // Segments take up to 32768 raw bytes: three of them hold 98304, which leaves 1696 for the
    // fourth.
    const uint32_t raws[] = {32768, 32768, 32768, 1696};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(raws[i], segs[i].raw);
        // The area asks for compression, but random bytes would grow under it, so these segments
        // are stored as they are and the flag stays clear.
        EXPECT_EQ(0, segs[i].flags & SEG_COMPRESSED) << "segment " << i;
    }
    // The header item travels in the first segment and the trailer item in the last. Segment 1 has
    // no items, and its kind differs from that of segment 0.
    EXPECT_EQ((std::vector<uint8_t>{ITEM_HEADER}), segs[0].items);
    EXPECT_TRUE(segs[1].items.empty());
    EXPECT_EQ((std::vector<uint8_t>{ITEM_TRAILER}), segs[3].items);
    EXPECT_EQ(SEG_KIND_ITEMS, segs[0].kind);
    EXPECT_EQ(SEG_KIND_FILE, segs[1].kind);
    // For a blob in a file the stored size is the length of the whole file, segment headers and
    // items included.
    EXPECT_EQ(read_file(file).size(), le_get32(ref(node) + REF_STORED));

    // Compressible data keeps the compressed form.
    Node* text = write_blob(AREA_SEALED, text_bytes(100000, 2));
    ASSERT_EQ(REF_AREA_FILE, ref(text)[REF_KIND]);
    for (const SegmentInfo& s : segments_of(read_file(blob_file(text))))
        EXPECT_NE(0, s.flags & SEG_COMPRESSED);
}

TEST_F(BlobTest, SeeksBothWays) {
    auto data = text_bytes(200000, 4);
    Node* node = write_blob(AREA_CHECKED, data);
    BlobHandle b = nullptr;
    ASSERT_EQ(0u, blob_from_node(db_, node, 0, &b, nullptr, nullptr));
    // The steps depend on their order, since the relative origins count from where the previous
    // read ended. The first read ends at 150100, so 10 back gives 150090; that read ends at
    // 150190, and 140000 back gives 10190. Reordering the table changes the expected values.
    struct Step {
        uint32_t offset;
        uint16_t origin;
        uint32_t expected;
    };
    // Each step seeks, then reads 100 bytes from there.
    const Step steps[] = {
        {150000, BLOB_SEEK_SET, 150000}, {10, BLOB_SEEK_BACK, 150090},
        {140000, BLOB_SEEK_BACK, 10190}, {5, BLOB_SEEK_FORWARD, 10295},
        {1, BLOB_SEEK_END, 199999},      {99999, BLOB_SEEK_SET, 99999},
        {0, BLOB_SEEK_SET, 0},           {32768, BLOB_SEEK_SET, 32768},
        {32767, BLOB_SEEK_BACK, 101},    {900000, BLOB_SEEK_BACK, 0},
        {900000, BLOB_SEEK_SET, 200000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.offset) + " origin " + std::to_string(s.origin));
        uint32_t pos = 0;
        // Seeks past either end succeed and are clamped: 900000 back stops at 0, and 900000 from
        // the start stops at the size, 200000.
        ASSERT_EQ(0u, blob_seek(b, s.offset, s.origin, &pos));
        EXPECT_EQ(s.expected, pos);
        uint8_t buf[100];
        uint32_t got = 0;
        ASSERT_EQ(0u, blob_read(b, buf, sizeof buf, &got));
        // A read near the end is short but still succeeds: 1 byte at 199999 and 0 bytes at 200000.
        uint32_t want = std::min<uint32_t>(100, 200000 - s.expected);
        ASSERT_EQ(want, got);
        EXPECT_TRUE(std::equal(buf, buf + got, data.begin() + s.expected));
    }
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_seek(b, 0, 4, nullptr));
    blob_close(&b);
}

TEST_F(BlobTest, SeekingToTheSizeReadsNothing) {
    for (size_t size : {size_t(0), size_t(500), size_t(70000)}) {
        Node* node = write_blob(AREA_CHECKED, text_bytes(size, 1));
        BlobHandle b = nullptr;
        ASSERT_EQ(0u, blob_from_node(db_, node, 0, &b, nullptr, nullptr));
        // Both start at 1, so a call that left its output untouched would fail the checks, even
        // for the empty blob where 0 is expected.
        uint32_t pos = 1, got = 1;
        uint8_t buf[16];
        ASSERT_EQ(0u, blob_seek(b, uint32_t(size), BLOB_SEEK_SET, &pos));
        EXPECT_EQ(size, pos);
        EXPECT_EQ(0u, blob_read(b, buf, sizeof buf, &got));
        EXPECT_EQ(0u, got);
        blob_close(&b);
    }
}

TEST_F(BlobTest, ScrambledChainedAndRawBlobsRoundTrip) {
    auto text = text_bytes(150000, 8);
    for (uint32_t flags : {0u, uint32_t(BLOB_CREATE_CHAIN)}) {
        Node* node = write_blob(AREA_SEALED, text, flags, 999);
        ASSERT_EQ(REF_AREA_FILE, ref(node)[REF_KIND]);
        EXPECT_EQ(text, read_blob(node));
        auto file = read_file(blob_file(node));
        const std::vector<SegmentInfo> segments = segments_of(file);
        for (const SegmentInfo& s : segments) {
            EXPECT_EQ(SEG_COMPRESSED | SEG_SCRAMBLED | SEG_CHECKSUM | (flags ? SEG_CHAINED : 0),
                      s.flags & ~SEG_PAD_MASK);
        }
        // Chained or not, the items read the same: the header item first, the
        // trailer item last.
        ASSERT_GE(segments.size(), 2u);
        ASSERT_FALSE(segments.front().items.empty());
        EXPECT_EQ(ITEM_HEADER, segments.front().items.front());
        ASSERT_FALSE(segments.back().items.empty());
        EXPECT_EQ(ITEM_TRAILER, segments.back().items.back());
    }
    // Scrambling hides even incompressible data; the same bytes in a raw area
    // stay as they were.
    auto data = random_bytes(3000, 9);
    // Forty random bytes are long enough that finding them in a file means the data is there in
    // plain form, not there by chance.
    std::string marker(data.begin() + 1000, data.begin() + 1040);
    Node* sealed = write_blob(AREA_SEALED, data);
    Node* raw = write_blob(AREA_RAW, data);
    EXPECT_EQ(data, read_blob(sealed));
    EXPECT_EQ(data, read_blob(raw));
    auto sealedFile = read_file(blob_file(sealed)), rawFile = read_file(blob_file(raw));
    EXPECT_EQ(std::string::npos, std::string(sealedFile.begin(), sealedFile.end()).find(marker));
    EXPECT_NE(std::string::npos, std::string(rawFile.begin(), rawFile.end()).find(marker));
    EXPECT_EQ(0u, le_get16(ref(raw) + REF_OPTIONS) & (BLOB_OPT_COMPRESS | BLOB_OPT_SCRAMBLE));
}

TEST_F(BlobTest, FlippedByteWithChecksumsIsCorrupt) {
    for (uint16_t areaNumber : {AREA_CHECKED, AREA_SEALED}) {
        for (uint32_t flags : {0u, uint32_t(BLOB_CREATE_CHAIN)}) {
            // 40000 bytes make two segments, 32768 and 7232. Byte 12 is the start of the first
            // segment's checksum, byte 5000 lies in its data, and 100 bytes before the end falls
            // in the second.
            auto data = random_bytes(40000, 5);
            Node* node = write_blob(areaNumber, data, flags);
            std::string file = blob_file(node);
            auto good = read_file(file);
            // Offsets in the items, the data of both segments and the checksum.
            for (size_t at :
                 {size_t(20), size_t(40), size_t(12), size_t(5000), good.size() - 100}) {
                SCOPED_TRACE("area " + std::to_string(areaNumber) + " flags " +
                             std::to_string(flags) + " byte " + std::to_string(at));
                // Each round starts from the good bytes, so exactly one bit is wrong at a time and
                // damage does not add up.
                auto bad = good;
                bad[at] ^= 0x10;
                write_file(file, bad);
                ErrorCode e = 0;
                read_blob(node, &e);
                EXPECT_EQ(ERR_BLOB_CORRUPT, e);
            }
            // With the good bytes back the same reference reads again, so the failed reads left
            // nothing behind that spoils a later one.
            write_file(file, good);
            EXPECT_EQ(data, read_blob(node));
        }
    }
}

TEST_F(BlobTest, ReferenceToAnotherBlobsFileIsAMismatch) {
    Node* a = write_blob(AREA_CHECKED, random_bytes(5000, 1));
    Node* b = write_blob(AREA_CHECKED, random_bytes(5000, 2));
    ASSERT_EQ(REF_AREA_FILE, ref(a)[REF_KIND]);
    // Point a's reference at b's file (names have the same length).
    auto* ra = static_cast<uint8_t*>(node_value_ptr(a));
    // Just the name and subdirectory change. The file found is undamaged and both blobs are 5000
    // bytes, so neither a checksum nor the size gives the swap away; the error must come from the
    // identity check, hence MISMATCH and not CORRUPT.
    std::memcpy(ra + REF_NAME, ref(b) + REF_NAME, ref(b)[REF_NAME_LENGTH]);
    le_put16(ra + REF_SUBDIR, le_get16(ref(b) + REF_SUBDIR));
    ErrorCode e = 0;
    read_blob(a, &e);
    EXPECT_EQ(ERR_BLOB_MISMATCH, e);
}

TEST_F(BlobTest, ReferenceNamesThatLeaveTheDirectoryAreRefused) {
    // A file the names below might reach.
    write_file(path("m/outside.blb"), {1, 2, 3});
    Node* node = write_blob(AREA_CHECKED, random_bytes(5000, 1));
    std::vector<uint8_t> good(ref(node), ref(node) + node->length);
    for (const char* name : {"../m/outside.blb", "m/outside.blb", "m\\outside.blb", "..", ".",
                             "C:outside.blb", "/etc/passwd", "\\outside.blb", ""}) {
        SCOPED_TRACE(name);
        // The fixed part of a valid reference is kept and the name alone is replaced, so nothing
        // else in it can cause the refusal.
        std::vector<uint8_t> r(good.begin(), good.begin() + REF_NAME);
        // The stored length counts the closing zero: 3 for ".." and 1 for the empty name.
        r[REF_NAME_LENGTH] = uint8_t(std::strlen(name) + 1);
        r.insert(r.end(), name, name + std::strlen(name) + 1);
        ErrorCode e = 0;
        Node* bad = node_create(&pool_, 500, 0, &e);
        // Storing the reference in a node succeeds whatever the name says; the name is judged when
        // the blob is opened.
        ASSERT_EQ(0u, node_set_blob_ref(&pool_, bad, r.data(), uint16_t(r.size())));
        BlobHandle b = nullptr;
        EXPECT_EQ(ERR_BAD_FILE_NAME, blob_from_node(db_, bad, 0, &b, nullptr, nullptr));
        EXPECT_EQ(nullptr, b);
    }
}

TEST_F(BlobTest, CallerNamedFile) {
    auto data = text_bytes(50000, 6);
    std::string file = path("mine.dat");
    Node* node = write_blob(0, data, BLOB_OPT_CHECKSUM | BLOB_OPT_COMPRESS, 4096, file.c_str());
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(REF_CALLER_FILE, ref(node)[REF_KIND]);
    // Unlike REF_NAME_LENGTH, the path length leaves out a closing zero, so the path is compared
    // by length.
    EXPECT_EQ(file.size(), ref(node)[REF_PATH_LENGTH]);
    EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(ref(node)) + REF_PATH, file.size()));
    EXPECT_EQ(data, read_blob(node));
    for (const SegmentInfo& s : segments_of(read_file(file)))
        EXPECT_EQ(SEG_COMPRESSED | SEG_CHECKSUM, s.flags);
}

TEST_F(BlobTest, Information) {
    auto data = random_bytes(70000, 4);
    Node* node = write_blob(AREA_GALLERY, data);
    BlobHandle b = nullptr;
    uint16_t value = 0;
    uint32_t size = 0;
    ASSERT_EQ(0u, blob_from_node(db_, node, 0, &b, &value, &size));
    EXPECT_EQ(7, value);
    EXPECT_EQ(70000u, size);
    uint8_t v[4];
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_SIZE, v));
    EXPECT_EQ(70000u, le_get32(v));
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_STORED, v));
    EXPECT_EQ(le_get32(ref(node) + REF_STORED), le_get32(v));
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_SIZE_ITEMS, v));
    // The 70000 data bytes plus 44 bytes of items.
    EXPECT_EQ(70044u, le_get32(v));
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_VALUE, v));
    EXPECT_EQ(7, le_get16(v));
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_AREA, v));
    EXPECT_EQ(AREA_GALLERY, le_get16(v));
    char full[PATH_BUFFER], name[PATH_BUFFER];
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_PATH, full));
    ASSERT_EQ(0u, blob_get_info(b, BLOB_INFO_FILE_NAME, name));
    std::string f(full);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ref(node)) + REF_NAME), name);
    EXPECT_EQ(name, f.substr(f.size() - std::strlen(name)));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_get_info(b, 8, v));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_get_info(b, 1, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_get_info(nullptr, 1, v));
    blob_close(&b);
}

TEST_F(BlobTest, ArgumentsAndStates) {
    BlobHandle b = nullptr;
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_create(db_, 0, AREA_GALLERY, nullptr, 0, 0, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_create(nullptr, 0, AREA_GALLERY, nullptr, 0, 0, &b));
    EXPECT_EQ(ERR_NO_AREA, blob_create(db_, 0, 99, nullptr, 0, 0, &b));
    // Failed creates leave the handle null, so there is nothing to close after them.
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_close(nullptr));
    // A valid pointer to a null handle is refused just like a null pointer.
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_close(&b));

    Node* node = write_blob(AREA_GALLERY, text_bytes(100, 1));
    ASSERT_EQ(0u, blob_from_node(db_, node, 0, &b, nullptr, nullptr));
    // A blob opened from a reference can be read but not written.
    EXPECT_EQ(ERR_READ_ONLY, blob_write(b, "x", 1));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_to_node(b, &pool_, nullptr));
    blob_close(&b);
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_from_node(db_, node, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERR_BAD_ARGUMENT, blob_from_node(db_, nullptr, 0, &b, nullptr, nullptr));
    ErrorCode e = 0;
    Node* text = node_create(&pool_, 500, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, text, "abc"));
    EXPECT_EQ(ERR_WRONG_TYPE, blob_from_node(db_, text, 0, &b, nullptr, nullptr));
    // A reference cut short.
    Node* cut = node_create(&pool_, 500, 0, &e);
    // One byte less than the 28-byte fixed part. The node accepts it, and opening the blob reports
    // the damage.
    ASSERT_EQ(0u, node_set_blob_ref(&pool_, cut, ref(node), 27));
    EXPECT_EQ(ERR_BLOB_CORRUPT, blob_from_node(db_, cut, 0, &b, nullptr, nullptr));
}

TEST_F(BlobTest, BlobClosedWithoutAReferenceLeavesNoFile) {
    BlobHandle b = nullptr;
    ASSERT_EQ(0u, blob_create(db_, 0, AREA_CHECKED, nullptr, 0, 0, &b));
    auto data = random_bytes(50000, 1);
    ASSERT_EQ(0u, blob_write(b, data.data(), uint32_t(data.size())));
    // The file exists while the blob is still being written. No blob_to_node call follows, so
    // closing removes it.
    EXPECT_EQ(1u, count_files(dir_));
    ASSERT_EQ(0u, blob_close(&b));
    EXPECT_EQ(0u, count_files(dir_));
}

TEST_F(BlobTest, NoMemoryFlagAlwaysMakesAFile) {
    // Ten bytes would otherwise stay inside the reference in this area.
    Node* node = write_blob(AREA_GALLERY, text_bytes(10, 1), BLOB_CREATE_NO_MEMORY);
    EXPECT_EQ(REF_AREA_FILE, ref(node)[REF_KIND]);
    EXPECT_EQ(text_bytes(10, 1), read_blob(node));
}

} // namespace
} // namespace blobtest

namespace blobtest {
namespace {

TEST_F(BlobTest, ReferenceSizeDisagreeingWithTheTrailerIsCorrupt) {
    Node* node = write_blob(AREA_GALLERY, random_bytes(1000, 1));
    auto* r = static_cast<uint8_t*>(node_value_ptr(node));
    // Changes the size in the node's own bytes and leaves the inline stream intact, so the trailer
    // still says 1000 against 500 here. The read must fail with no data instead of returning the
    // first 500 bytes.
    le_put32(r + REF_SIZE, 500);
    ErrorCode e = 0;
    EXPECT_TRUE(read_blob(node, &e).empty());
    EXPECT_EQ(ERR_BLOB_CORRUPT, e);
}

} // namespace
} // namespace blobtest

namespace blobtest {
namespace {

TEST_F(BlobTest, AreaZeroAndMissingCallerDirectories) {
    // Area 0: the database's own directory, threshold 1024, no options.
    auto data = random_bytes(3000, 2);
    Node* node = write_blob(0, data);
    ASSERT_EQ(REF_AREA_FILE, ref(node)[REF_KIND]);
    EXPECT_EQ(0, le_get16(ref(node) + REF_OPTIONS));
    EXPECT_EQ(1u, count_files(dir_));
    EXPECT_EQ(data, read_blob(node));
    // File errors of a caller's path pass through.
    BlobHandle b = nullptr;
    // The caller's file is opened during creation, so a missing directory shows up here and not at
    // the first write.
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND,
              blob_create(db_, 0, 0, path("no/such/file").c_str(), 0, 0, &b));
    EXPECT_EQ(nullptr, b);
}

} // namespace
} // namespace blobtest
