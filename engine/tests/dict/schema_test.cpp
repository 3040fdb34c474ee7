// The gallery's schema text, byte for byte as the gallery stores it (CR LF
// lines, two empty lines and a Ctrl-Z at the end), read from memory and from a
// file, definition by definition.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/fileio.h"
#include "helpers.h"

namespace {

using namespace dicttest;

std::string fixture_path() {
    return (std::filesystem::path(ENGINE_TESTS_DIR) / "dict" / "fixtures" / "gallery_schema.txt")
        .string();
}

std::string fixture() {
    // Binary mode keeps the CR LF pairs and the Ctrl-Z as stored; with text translation, the size
    // check and the offsets compared with file positions could differ. A file that cannot be
    // opened gives an empty string, which the size check in FixtureIsTheStoredText catches.
    std::ifstream in(fixture_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Built once, on the first call, and shared by the tests. The entries stand in the order of the
// text, because the tests make one read per entry and compare the two in step.
const std::vector<std::vector<Field>>& expected_schema() {
    static const std::vector<std::vector<Field>> defs = [] {
        // The identifier n belongs to the node at level 0; the type line one level below it
        // carries none.
        auto field = [](uint32_t n, const char* name, const char* type) {
            return std::vector<Field>{text(0, TAG_FIELD, name, n), text(1, TAG_TYPE, type)};
        };
        return std::vector<std::vector<Field>>{
            {text(0, TAG_CONTAINER, "LargeBlobContainer", 100)},
            field(1, "FolderRec", "context"),
            field(2, "ParentFolderId", "context"),
            field(3, "Name", "text"),
            field(4, "Attributes", "number"),
            field(10, "MediaRec", "context"),
            field(11, "Type", "number"),
            field(12, "Keywords", "text"),
            field(13, "Size", "number"),
            field(14, "FileName", "text"),
            field(15, "Thumbnail", "blob"),
            field(16, "PrivateData", "blob"),
            field(17, "InternalLink", "number"),
            field(18, "TimeStamp", "tmstamp"),
            field(19, "PrivateDataId", "number"),
            {text(0, TAG_INDEX, "FolderIx", 30), text(1, TAG_TYPE, "compound"), bare(1, 32107),
             text(1, TAG_FIELD, "2"), text(1, TAG_FIELD, "3")},
            {text(0, TAG_INDEX, "FolderOnlyIx", 32), text(1, TAG_TYPE, "compound"), bare(1, 32107),
             text(1, TAG_FIELD, "1 2"), text(1, TAG_FIELD, "1 3")},
            {text(0, TAG_AREA, "BlobArea", 40), bare(1, 32126), text(2, 32106, "compress"),
             text(2, 32127, "65000")},
        };
    }();
    return defs;
}

using GallerySchema = PoolTest;

TEST_F(GallerySchema, FixtureIsTheStoredText) {
    std::string t = fixture();
    ASSERT_EQ(847u, t.size());
    const std::string head = "0 @100@ container LargeBlobContainer\r\n0 @1@ field FolderRec\r\n"
                             "  1 type context\r\n0 @2@ field ParentFolderId\r\n";
    EXPECT_EQ(head, t.substr(0, head.size()));
    // The 26 bytes are the 19 of the threshold line, its CR LF, the two empty lines and the
    // Ctrl-Z.
    EXPECT_EQ("  2 threshold 65000\r\n\r\n\r\n\x1a", t.substr(t.size() - 26));
}

TEST_F(GallerySchema, ReadFromMemory) {
    std::string t = fixture();
    // With a null file handle the text comes from memory. src points into t, and each good read
    // moves src.text forward and shortens src.length, so t must stay unchanged while src is in
    // use.
    DictTextSource src{nullptr, t.data(), uint32_t(t.size())};
    DictNameTable names;
    dict_names_init(&names);
    for (const auto& want : expected_schema()) {
        Node* root = nullptr;
        ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, &names)) << want[0];
        EXPECT_EQ(want, fields_of(root));
        // Each definition's name now stands for its number.
        uint16_t tag = 0;
        // After the FolderRec definition, for example, the word FolderRec must give tag 1.
        EXPECT_EQ(0u, tag_from_word(&names, want[0].text.c_str(), &tag));
        EXPECT_EQ(want[0].number, tag);
    }
    Node* root = nullptr;
    EXPECT_EQ(ERR_END_OF_INPUT, dict_text_read(&pool_, &src, &root, &names));
    EXPECT_EQ(nullptr, root);
    // The empty lines were skipped; the Ctrl-Z that ends the text is left.
    EXPECT_EQ("\x1a", std::string(src.text, src.length));
    dict_names_free(&names);
}

TEST_F(GallerySchema, TextEndsAtCtrlZWithoutALength) {
    // The gallery hands the text over with its string length; bytes after the
    // Ctrl-Z never count.
    std::string t = fixture() + "0 @99@ field Trailing\r\n";
    // The length takes in the 23 bytes added after the Ctrl-Z, 870 in all, so the length cannot be
    // what stops the reading before Trailing.
    DictTextSource src{nullptr, t.data(), uint32_t(t.size())};
    size_t count = 0;
    Node* root;
    ErrorCode e;
    while ((e = dict_text_read(&pool_, &src, &root, nullptr)) == 0)
        ++count;
    // The loop stops at any nonzero status, so this tells the end of the text from a syntax error.
    EXPECT_EQ(ERR_END_OF_INPUT, e);
    EXPECT_EQ(expected_schema().size(), count);
}

TEST_F(GallerySchema, ReadFromAFileLeavesItAtTheNextDefinition) {
    std::string t = fixture();
    FileHandle fh;
    ASSERT_EQ(0u, file_open(fixture_path().c_str(), FILE_READ_ONLY, &fh, 1));
    // Starts at neither 0 nor 1, so the 0 expected below must have been written by the call.
    uint8_t binary = 9;
    ASSERT_EQ(0u, dict_file_kind(&fh, &binary));
    EXPECT_EQ(0, binary);
    DictTextSource src{&fh, nullptr, 0};
    size_t from = 0;
    for (const auto& want : expected_schema()) {
        Node* root = nullptr;
        ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr)) << want[0];
        EXPECT_EQ(want, fields_of(root));
        uint32_t pos = 0;
        // A seek by 0 from the current position reports where the last read left the file.
        ASSERT_EQ(0u, file_seek(&fh, 0, 1, &pos));
        // A definition starts at a line of level 0, so the next one begins one byte after the line
        // feed found here. The first line is 38 bytes long: the match is at 37 and from becomes
        // 38. Searching on from there cannot find the same line feed again.
        size_t next = t.find("\n0 ", from);
        // After the last definition there is no match; the file must then stand at the Ctrl-Z,
        // offset 846, with the empty lines passed.
        from = next == std::string::npos ? t.size() - 1 : next + 1;
        EXPECT_EQ(from, pos) << want[0];
    }
    Node* root = nullptr;
    EXPECT_EQ(ERR_END_OF_INPUT, dict_text_read(&pool_, &src, &root, nullptr));
    file_close(&fh);
}

TEST_F(GallerySchema, ReadFailureLeavesTheFileAtTheDefinition) {
    FileHandle fh;
    ASSERT_EQ(0u, file_open(fixture_path().c_str(), FILE_READ_ONLY, &fh, 1));
    DictTextSource src{&fh, nullptr, 0};
    Node* root = nullptr;
    ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr));
    // Two good reads put the file at ParentFolderId, so the position to be restored is not simply
    // the start of the file.
    ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr));
    uint32_t pos = 0, after = 0;
    ASSERT_EQ(0u, file_seek(&fh, 0, 1, &pos));
    file_fault_set(FAULT_READ, 1, ERR_IO, false);
    // The reader reports its own code for a failed read, not the ERR_IO that the fault injects.
    EXPECT_EQ(DICT_SYNTAX_READ, dict_text_read(&pool_, &src, &root, nullptr));
    file_fault_clear();
    // root still held the FolderRec node from the read before, so null here shows that a failing
    // call clears it.
    EXPECT_EQ(nullptr, root);
    ASSERT_EQ(0u, file_seek(&fh, 0, 1, &after));
    EXPECT_EQ(pos, after);
    // Without the fault the same definition reads.
    ASSERT_EQ(0u, dict_text_read(&pool_, &src, &root, nullptr));
    EXPECT_EQ(
        (std::vector<Field>{text(0, TAG_FIELD, "ParentFolderId", 2), text(1, TAG_TYPE, "context")}),
        fields_of(root));
    file_close(&fh);
}

TEST_F(GallerySchema, AFailingFileIsAReadError) {
    FileHandle closed;
    DictTextSource src{&closed, nullptr, 0};
    // This handle was not opened, so the very first read has to fail.
    Node* root;
    EXPECT_EQ(DICT_SYNTAX_READ, dict_text_read(&pool_, &src, &root, nullptr));
    uint8_t binary;
    EXPECT_NE(0u, dict_file_kind(&closed, &binary));
}

} // namespace
