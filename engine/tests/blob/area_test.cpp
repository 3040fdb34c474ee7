// Area directories (machines, bases, the database's own directory), the
// numbered subdirectories, unique blob file names and plain-name checks.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "blob_fixture.h"
#include "core/seams.h"

namespace blobtest {
namespace {

// Works on its own copy, so a path the engine joined with backslashes can be compared with one
// built from dir_ with '/'.
std::string posix(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

class AreaTest : public BlobTest {
  protected:
    // Resolves an area inside a call frame of its own. The first error skips the later steps, but
    // call_exit still runs and gets e by address, so e is returned only after it. On failure *out
    // is set too, to whatever dir holds, which starts out empty.
    ErrorCode directory(uint16_t number, std::string* out) {
        CallFrame frame;
        ErrorCode e = call_enter(db_, 0, NEED_NONE, 0, 0, nullptr, &frame);
        char dir[PATH_BUFFER] = {};
        // Area definitions live in the installed dictionary, so it is bound before area_directory
        // looks the number up.
        if (!e) e = seam_dict_bind(&frame);
        if (!e) e = area_directory(&frame, number, dir);
        call_exit(&frame, &e);
        *out = posix(dir);
        return e;
    }
};

TEST(BlobSubdirName, IndexRule) {
    struct Case {
        const char* prefix;
        uint16_t index;
        const char* name;
    };
    // Digits are hexadecimal (300 is 0x12C, giving "12C"), with edges at 16 and 256. Index 16
    // yields the same name as 0, and 257 the same as 17, so a name does not identify its index.
    const Case cases[] = {
        {"", 0, "BLOBS0"},      {"", 9, "BLOBS9"},    {"", 10, "BLOBSA"},
        {"", 15, "BLOBSF"},     {"", 16, "BLOBS0"},   {"", 17, "BLOBS11"},
        {"", 255, "BLOBSFF"},   {"", 256, "BLOBSG0"}, {"", 257, "BLOBS11"},
        {"", 4095, "BLOBSFFF"}, {"AB", 10, "ABA"},    {"WXYZ", 300, "WXYZ12C"},
    };
    for (const Case& c : cases) {
        // The prefix is a fixed field of four bytes, not a C string: "WXYZ" fills it and leaves no
        // terminator. All zeros selects "BLOBS".
        uint8_t prefix[4] = {};
        std::memcpy(prefix, c.prefix, std::strlen(c.prefix));
        char name[16];
        blob_subdir_name(prefix, c.index, name);
        EXPECT_STREQ(c.name, name) << c.index;
    }
}

TEST(BlobPlainName, Table) {
    // Dots are refused only when they are the whole name, "." or "..", so "a..b" and "..." pass.
    for (const char* ok : {"0a1b2c3d.blb", "x", "a..b", "..."})
        EXPECT_TRUE(blob_plain_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "/x", "\\x", "a\tb"})
        EXPECT_FALSE(blob_plain_name(bad)) << bad;
    EXPECT_FALSE(blob_plain_name(nullptr));
}

TEST_F(AreaTest, Directories) {
    std::string d;
    ASSERT_EQ(0u, directory(0, &d));
    EXPECT_EQ(dir_, d);
    ASSERT_EQ(0u, directory(AREA_GALLERY, &d)); // no location list: beside the database
    EXPECT_EQ(dir_, d);
    // Machine "PC" (any case), first existing "dir" in definition order; the
    // other machine and the "orde" entry are not consulted.
    ASSERT_EQ(0u, directory(AREA_MACHINE, &d));
    EXPECT_EQ(path("m"), d);
    // The base's directory "m" is resolved first, then "x" and "y" are appended. Neither
    // subdirectory exists in this test, so the lookup must succeed without them.
    ASSERT_EQ(0u, directory(AREA_BASED, &d));
    EXPECT_EQ(path("m") + "/x/y", d);
    EXPECT_EQ(ERR_NO_AREA, directory(99, &d));
}

TEST_F(AreaTest, LocationListFailures) {
    auto list = areas();
    AreaDef other = area(50, 0, 1024), none = area(51, 0, 1024), loopA = area(52, 0, 1024),
            loopB = area(53, 0, 1024), broken = area(54, 0, 1024), badBase = area(55, 0, 1024);
    ASSERT_EQ(
        0u, area_locations_machines({{"MAC", {{".", TAG_AREA_DIR, path("m")}}}}, &other.locations));
    // Machine "PC" matches here, but its one "dir" does not exist. The order entry names a
    // directory that does, and must not stand in for it.
    ASSERT_EQ(0u,
              area_locations_machines(
                  {{"PC", {{".", TAG_AREA_DIR, path("none")}, {"", TAG_AREA_ORDER, path("m")}}}},
                  &none.locations));
    // Areas 52 and 53 are each other's base, so following bases has to end in an error instead of
    // going round for ever.
    loopA.base = 53;
    loopB.base = 52;
    ASSERT_EQ(0u, area_locations_base({}, &loopA.locations));
    ASSERT_EQ(0u, area_locations_base({}, &loopB.locations));
    broken.locations = {LOCATIONS_MACHINES, 2, 'P', 'C', 1, 5, '.'}; // entry cut short
    badBase.base = 99;
    for (const AreaDef& a : {other, none, loopA, loopB, broken, badBase})
        list.push_back(a);
    install(list);
    struct Case {
        uint16_t area;
        ErrorCode expected;
    };
    const Case cases[] = {{50, ERR_NO_MACHINE},
                          {51, ERR_NO_AREA_DIRECTORY},
                          {52, ERR_BAD_COMPILED_DICT},
                          {54, ERR_BAD_COMPILED_DICT},
                          {55, ERR_NO_AREA}};
    for (const Case& c : cases) {
        std::string d;
        EXPECT_EQ(c.expected, directory(c.area, &d)) << c.area;
    }
    // A blob of an area without a directory fails when its stream needs a file.
    BlobHandle b = nullptr;
    // The 5000 bytes exceed the area's threshold of 1024 but do not fill a segment of 32768, so
    // create and write still succeed.
    ASSERT_EQ(0u, blob_create(db_, 0, 50, nullptr, 0, 0, &b));
    auto data = random_bytes(5000, 1);
    EXPECT_EQ(0u, blob_write(b, data.data(), uint32_t(data.size())));
    ErrorCode e = 0;
    EXPECT_EQ(ERR_NO_MACHINE, blob_to_node(b, &pool_, node_create(&pool_, 500, 0, &e)));
    blob_close(&b);
}

TEST_F(AreaTest, LocationListLimits) {
    std::vector<uint8_t> out;
    EXPECT_EQ(ERR_BAD_ARGUMENT, area_locations_base({std::string(256, 'a')}, &out));
    // Each string is acceptable alone; the total is what counts. Two of 250 fit and three do not,
    // so the limit lies between 500 and 750 characters.
    EXPECT_EQ(ERR_BAD_ARGUMENT,
              area_locations_base(std::vector<std::string>(3, std::string(250, 'a')), &out));
    EXPECT_EQ(0u, area_locations_base(std::vector<std::string>(2, std::string(250, 'a')), &out));
}

TEST_F(AreaTest, BlobFilesInMachineAndBaseDirectories) {
    ASSERT_EQ(0, ::mkdir(path("m/x").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("m/x/y").c_str(), 0755));
    auto data = random_bytes(3000, 1);
    Node* m = write_blob(AREA_MACHINE, data);
    Node* b = write_blob(AREA_BASED, data);
    EXPECT_EQ(1u, count_files(path("m")));
    EXPECT_EQ(1u, count_files(path("m/x/y")));
    EXPECT_EQ(data, read_blob(m));
    EXPECT_EQ(data, read_blob(b));
}

TEST_F(AreaTest, BlobFilesSpreadOverNumberedSubdirectories) {
    // At 2000 bytes, above the threshold of 1024 and with no compression, each blob needs a file.
    // The test makes no BL directories, so writing must create them.
    auto data = random_bytes(2000, 1);
    std::vector<Node*> nodes;
    for (int i = 0; i < 12; ++i)
        nodes.push_back(write_blob(AREA_SPREAD, data));
    size_t files = 0;
    // Only the sum is checked, because how the twelve files divide among the three directories is
    // not fixed.
    for (const char* sub : {"BL0", "BL1", "BL2"})
        files += count_files(path(sub));
    EXPECT_EQ(12u, files);
    EXPECT_EQ(0u, count_files(path("BL3")));
    for (Node* n : nodes) {
        // The reference keeps the subdirectory's index apart from the file name, and the path is
        // rebuilt from both.
        uint16_t index = le_get16(ref(n) + REF_SUBDIR);
        EXPECT_LT(index, 3);
        EXPECT_NE(std::string::npos, blob_file(n).find("/BL" + std::to_string(index) + "/"));
        EXPECT_EQ(data, read_blob(n));
    }
}

TEST_F(AreaTest, UniqueFileNames) {
    std::vector<std::string> made;
    for (int i = 0; i < 20; ++i) {
        char p[PATH_BUFFER];
        FileHandle f;
        // The trailing spaces must be dropped from the directory, or the count in dir_ below would
        // not reach 20. Files stay on disk after closing, so each new name has to avoid the
        // earlier ones.
        ASSERT_EQ(0u, blob_file_create((dir_ + "  ").c_str(), "blb", 0, 0, p, &f));
        file_close(&f);
        made.push_back(p);
    }
    // std::unique finds only neighbouring duplicates, hence the sort; getting end() back means
    // there were none.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made.end(), std::unique(made.begin(), made.end()));
    EXPECT_EQ(20u, count_files(dir_));
    // Short extensions vary their last character; a first character is kept.
    char p[PATH_BUFFER];
    FileHandle f;
    ASSERT_EQ(0u, blob_file_create(dir_.c_str(), "b", 'Z', 0, p, &f));
    file_close(&f);
    std::string name = posix(p).substr(dir_.size() + 1);
    EXPECT_EQ('Z', name[0]);
    // The base name has eight characters, so the extension starts at offset 8. Only ".b" is
    // compared, since the character after it varies.
    EXPECT_EQ(".b", name.substr(8, 2));
    EXPECT_EQ(ERR_IO_PATH_NOT_FOUND, blob_file_create(path("no/such").c_str(), "blb", 0, 0, p, &f));
}

} // namespace
} // namespace blobtest
