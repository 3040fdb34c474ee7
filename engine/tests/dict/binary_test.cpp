// The binary dictionary file: signature, header items, nodes linked by level,
// and how its end and its damage are reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/fileio.h"
#include "helpers.h"
#include "platform/byteorder.h"

namespace {

using namespace dicttest;
using platform::put_le16;

// Assembles binary dictionaries byte by byte and checks what the reader makes of them. Each
// definition is two lists of items, header items and then nodes, and both lists end the same way.
// BinaryRead hands the bytes to the reader from memory; BinaryFile builds on it and supplies them
// through a temporary file, so both share one pool, one reader and one way of fetching the next
// definition. The reader keeps its place and its state between reads, so the order of reads in a
// test matters.
const std::string kSignature("\xFF"
                             "KVRDICT",
                             8);

// Item builders.
std::string item(uint16_t tag, uint8_t level, uint8_t type, const std::string& value) {
    // The head is six bytes, with tag and length in little-endian order. A text value "A" at level
    // 0 gives two tag bytes, 01 00, 00, the type byte and then 'A', seven bytes in all. The length
    // field has 16 bits, so a value must stay below 65536 bytes.
    std::string out;
    put_le16(out, tag);
    put_le16(out, uint16_t(value.size()));
    out.push_back(char(level));
    out.push_back(char(type));
    return out + value;
}
// A zero tag closes a list. It stands alone: no length, level or type follows it.
std::string end_items() {
    return std::string(2, '\0');
}
// A number value as the engine stores it.
std::string number(uint32_t n) {
    // The engine itself encodes the number, so the tests don't depend on its stored form. The
    // bytes are copied out, by explicit length because they may contain zeros, before the pool
    // holding the node is freed.
    NodePool pool;
    pool_init(&pool, 256);
    Node* node = node_create(&pool, 1, 0, nullptr);
    node_set_u32(&pool, node, n);
    std::string out(static_cast<const char*>(node_value_ptr(node)), node->length);
    pool_free(&pool);
    return out;
}

class BinaryRead : public PoolTest {
  protected:
    void TearDown() override {
        // The reader is closed while the pool still exists. Tests that never open it get here too,
        // with the zeroed reader_ of the member initializer.
        dict_binary_close(&reader_);
        PoolTest::TearDown();
    }
    void open(const std::string& bytes) {
        // The argument is usually a temporary, so the bytes are kept in data_, and the reader gets
        // a pointer that stays good until the next open.
        data_ = bytes;
        dict_binary_open_memory(&reader_, data_.data(), uint32_t(data_.size()));
    }
    // Reads one definition and flattens it into out. On failure out keeps its old content, so look
    // at the returned code first.
    ErrorCode next(std::vector<Field>* out, uint32_t* seq = nullptr) {
        // Root starts as a non-null pointer that is no node, so finding null after a failure
        // proves that the reader cleared it.
        Node* root = reinterpret_cast<Node*>(this);
        ErrorCode e = dict_binary_read(&reader_, &pool_, &root, seq);
        if (e) {
            EXPECT_EQ(nullptr, root);
        } else {
            *out = fields_of(root);
        }
        return e;
    }

    std::string data_;
    DictBinaryReader reader_{};
};

TEST_F(BinaryRead, DefinitionsWithHeaderItems) {
    std::string bytes =
        item(TAG_NEXT_NUMBER, 0, NODE_NUMBER, number(7)) +
        item(TAG_SEQUENCE, 0, NODE_NUMBER, number(42)) + end_items() +
        item(TAG_FIELD, 0, NODE_TEXT, "Name") + item(TAG_TYPE, 1, NODE_TEXT, "text") + end_items() +
        // A definition with an empty header: number 0, no sequence.
        end_items() + item(TAG_INDEX, 0, NODE_TEXT, "Ix") +
        item(TAG_FIELD, 1, NODE_CONTEXT, std::string("\x03\0\0\0", 4)) + end_items();
    open(bytes);
    std::vector<Field> def;
    uint32_t seq = 0;
    ASSERT_EQ(0u, next(&def, &seq));
    // The number 7 from the header ends up on the root node, while the sequence 42 comes back
    // through its own argument.
    EXPECT_EQ((std::vector<Field>{text(0, TAG_FIELD, "Name", 7), text(1, TAG_TYPE, "text")}), def);
    EXPECT_EQ(42u, seq);
    ASSERT_EQ(0u, next(&def, &seq));
    EXPECT_EQ((std::vector<Field>{text(0, TAG_INDEX, "Ix"), context(1, TAG_FIELD, 3)}), def);
    // seq still held 42 from the read before, so 0 shows that a header without a sequence
    // overwrites it.
    EXPECT_EQ(0u, seq);
    EXPECT_EQ(ERR_END_OF_INPUT, next(&def));
}

TEST_F(BinaryRead, NodesAreLinkedByLevel) {
    // A node deeper than the one before becomes its child whatever its stored
    // level; a shallower one the sibling of the ancestor at its level.
    open(end_items() + item(TAG_AREA, 0, NODE_TEXT, "A") + item(32126, 1, NODE_CONTEXT, "") +
         item(32106, 5, NODE_TEXT, "compress") + item(32127, 2, NODE_TEXT, "65000") +
         item(9, 7, NODE_TEXT, "deep") + item(10, 1, NODE_CONTEXT, "") + end_items());
    std::vector<Field> def;
    ASSERT_EQ(0u, next(&def));
    // The stored levels 0, 1, 5, 2, 7, 1 become 0, 1, 2, 2, 3, 1: 5 is cut to one below its
    // parent, the stored 2 makes a sibling of that node, 7 is cut to 3, and 1 climbs back to the
    // level of 32126.
    EXPECT_EQ(
        (std::vector<Field>{text(0, TAG_AREA, "A"), bare(1, 32126), text(2, 32106, "compress"),
                            text(2, 32127, "65000"), text(3, 9, "deep"), bare(1, 10)}),
        def);
}

// One broken input and the status it must give. The bytes are a std::string because they contain
// zeros.
struct DamageCase {
    const char* what;
    std::string bytes;
    ErrorCode status;
};

TEST_F(BinaryRead, DamagedInput) {
    const std::string good = item(TAG_FIELD, 0, NODE_TEXT, "A") + end_items();
    // Three outcomes are kept apart. No bytes at all is the normal end, input that stops inside a
    // definition is ERR_IO_END_OF_FILE, and input that is complete but makes no sense is
    // ERR_DATA_ERROR. Cutting the last two bytes off good removes its end of list, so putting good
    // after it yields two level 0 nodes in one definition.
    const DamageCase cases[] = {
        {"empty", "", ERR_END_OF_INPUT},
        {"half a tag", std::string(1, '\x01'), ERR_IO_END_OF_FILE},
        {"cut item head", item(TAG_SEQUENCE, 0, 1, number(1)).substr(0, 4), ERR_IO_END_OF_FILE},
        {"cut header value", item(TAG_SEQUENCE, 0, 1, number(12345)).substr(0, 8),
         ERR_IO_END_OF_FILE},
        {"header without nodes", end_items(), ERR_IO_END_OF_FILE},
        {"cut node value", end_items() + good.substr(0, 8), ERR_IO_END_OF_FILE},
        {"no end of nodes", end_items() + good.substr(0, good.size() - 2), ERR_IO_END_OF_FILE},
        {"empty definition", end_items() + end_items(), ERR_DATA_ERROR},
        {"unknown value type", end_items() + item(TAG_FIELD, 0, 9, "x") + end_items(),
         ERR_DATA_ERROR},
        {"second root", end_items() + good.substr(0, good.size() - 2) + good, ERR_DATA_ERROR},
        {"number that is text", item(TAG_NEXT_NUMBER, 0, NODE_TEXT, "seven") + end_items() + good,
         ERR_DATA_ERROR},
        {"number without value", item(TAG_NEXT_NUMBER, 0, NODE_NUMBER, "") + end_items() + good,
         ERR_DATA_ERROR},
        {"record file ends", item(TAG_RECORD_FILE, 0, NODE_CONTEXT, ""), ERR_IO_END_OF_FILE},
    };
    for (const auto& c : cases) {
        DictBinaryReader r;
        dict_binary_open_memory(&r, c.bytes.data(), uint32_t(c.bytes.size()));
        Node* root = reinterpret_cast<Node*>(&r);
        // A failed read must give back the nodes it had already allocated. The mark taken
        // afterwards equals this one only if the pool is where it was.
        void* mark = pool_mark(&pool_);
        EXPECT_EQ(c.status, dict_binary_read(&r, &pool_, &root, nullptr)) << c.what;
        EXPECT_EQ(nullptr, root) << c.what;
        EXPECT_EQ(mark, pool_mark(&pool_)) << c.what;
        dict_binary_close(&r);
    }
}

TEST_F(BinaryRead, RecordFileEndIsAnError) {
    // Once a header has marked the file as a record file, running out of
    // definitions is not a normal end.
    open(item(TAG_RECORD_FILE, 0, NODE_CONTEXT, "") + end_items() +
         item(TAG_FIELD, 0, NODE_TEXT, "A") + end_items());
    std::vector<Field> def;
    ASSERT_EQ(0u, next(&def));
    // The mark has to outlive the definition that carried it: the first read succeeds, and only
    // the second, at the very end of the bytes, turns the usual ERR_END_OF_INPUT into an error.
    EXPECT_EQ(ERR_IO_END_OF_FILE, next(&def));
}

class BinaryFile : public BinaryRead {
  protected:
    void SetUp() override {
        BinaryRead::SetUp();
        char tmpl[] = "/tmp/engine_dict_XXXXXX";
        // mkstemp fills in the name and creates the file. Only the name is needed, so the
        // descriptor is closed at once.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override {
        // Some tests close the handle themselves, so it is closed here only if still open.
        if (file_is_open(&fh_)) file_close(&fh_);
        std::remove(path_.c_str());
        BinaryRead::TearDown();
    }
    void write_and_open(const std::string& bytes) {
        // Mode "wb" empties the file first, so each call replaces the previous content. The fclose
        // flushes it before the engine opens the same path.
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ASSERT_EQ(0u, file_open(path_.c_str(), FILE_READ_ONLY, &fh_, 1));
    }
    std::string path_;
    FileHandle fh_;
};

TEST_F(BinaryFile, KindTellsTheSignature) {
    // Content, expected kind and the position left behind. After a signature the position is 8,
    // ready for the first definition; otherwise it is back at 0, so that a text reader misses
    // nothing. Seven of the eight bytes, or one letter in the wrong case, do not count as a
    // signature.
    const struct {
        std::string bytes;
        uint8_t binary;
        uint32_t position;
    } cases[] = {
        {kSignature + end_items(), 1, 8}, {kSignature, 1, 8},    {"0 @1@ field A\r\n", 0, 0},
        {kSignature.substr(0, 7), 0, 0},  {"\xFFKVRDICt", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        write_and_open(c.bytes);
        // The 7 here and the 99 below are values no case expects, so a result that was never
        // written shows up.
        uint8_t binary = 7;
        ASSERT_EQ(0u, dict_file_kind(&fh_, &binary));
        EXPECT_EQ(c.binary, binary);
        uint32_t pos = 99;
        ASSERT_EQ(0u, file_seek(&fh_, 0, 1, &pos));
        EXPECT_EQ(c.position, pos);
        file_close(&fh_);
    }
}

TEST_F(BinaryFile, ManyDefinitionsAcrossBufferRefills) {
    // More than one buffer's worth, so definitions straddle refills.
    std::string bytes = kSignature;
    // Without the bytes of the number itself a definition takes at least 34 bytes, so 3000 of them
    // exceed 102000, well past two buffers of 32768.
    const int count = 3000;
    for (int i = 1; i <= count; ++i)
        bytes += item(TAG_NEXT_NUMBER, 0, NODE_NUMBER, number(uint32_t(i))) + end_items() +
                 item(TAG_FIELD, 0, NODE_TEXT, "Field" + std::to_string(i)) +
                 item(TAG_TYPE, 1, NODE_TEXT, "number") + end_items();
    ASSERT_GT(bytes.size(), 2 * 32768u);
    write_and_open(bytes);
    uint8_t binary = 0;
    ASSERT_EQ(0u, dict_file_kind(&fh_, &binary));
    ASSERT_EQ(1, binary);
    // The kind check has moved the file past the signature, and the reader starts from there.
    ASSERT_EQ(0u, dict_binary_open_file(&reader_, &fh_));
    std::vector<Field> def;
    for (int i = 1; i <= count; ++i) {
        ASSERT_EQ(0u, next(&def)) << i;
        ASSERT_EQ((std::vector<Field>{text(0, TAG_FIELD, "Field" + std::to_string(i), uint32_t(i)),
                                      text(1, TAG_TYPE, "number")}),
                  def);
        // The nodes have been compared by now, so their memory is reused for the next definition
        // instead of growing with the count.
        pool_reset(&pool_, nullptr);
    }
    EXPECT_EQ(ERR_END_OF_INPUT, next(&def));
}

TEST_F(BinaryFile, ReadFailureIsReported) {
    write_and_open(kSignature + end_items());
    ASSERT_EQ(0u, dict_binary_open_file(&reader_, &fh_));
    file_close(&fh_);
    std::vector<Field> def;
    // The file is closed under the open reader. Which error results is left open, but it must not
    // be the normal end, which a caller would take for a complete dictionary.
    ErrorCode e = next(&def);
    EXPECT_NE(0u, e);
    EXPECT_NE(ERR_END_OF_INPUT, e);
}

} // namespace
