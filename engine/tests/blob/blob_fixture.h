// Shared fixture of the blob tests: a scratch directory with a database whose
// hand-built compiled dictionary defines a few areas, and helpers to write a
// blob into a node and to read one back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "blob/area.h"
#include "blob/stream.h"
#include "core/frame.h"
#include "dict/compiled.h"
#include "engine/engine.h"
#include "test_bytes.h"
#include "platform/byteorder.h"

namespace blobtest {

enum : uint16_t {
    AREA_GALLERY = 40, // compress, threshold 65000 (the gallery's area)
    AREA_CHECKED = 41, // checksum, threshold 1024
    AREA_SEALED = 42,  // compress, scramble, checksum; threshold 1024
    AREA_MACHINE = 43, // machine "PC" with a directory of its own
    AREA_BASED = 44,   // base 43 with subdirectories "x" and "y"
    AREA_SPREAD = 45,  // three numbered subdirectories, prefix "BL"
    AREA_RAW = 46,     // compress and scramble cleared by raw
};

using blobbytes::random_bytes;
using blobbytes::text_bytes;

inline AreaDef area(uint16_t number, uint16_t options, uint32_t threshold) {
    AreaDef a{};
    a.number = number;
    a.options = options;
    a.threshold = threshold;
    return a;
}

class BlobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_blob_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        ASSERT_EQ(0u, db_create(env_, path("g.db").c_str(), nullptr, create_flags(), nullptr,
                                nullptr, nullptr, &db_));
        ASSERT_EQ(0, ::mkdir(path("m").c_str(), 0755));
        pool_init(&pool_, 1024);
        install(areas());
    }
    void TearDown() override {
        pool_free(&pool_);
        if (db_) db_close(&db_);
        env_end(&env_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    virtual uint8_t create_flags() const { return 0; }

    std::vector<AreaDef> areas() const {
        std::vector<AreaDef> list = {
            area(AREA_GALLERY, BLOB_OPT_COMPRESS, 65000),
            area(AREA_CHECKED, BLOB_OPT_CHECKSUM, 1024),
            area(AREA_SEALED, BLOB_OPT_COMPRESS | BLOB_OPT_SCRAMBLE | BLOB_OPT_CHECKSUM, 1024),
            area(AREA_MACHINE, 0, 1024),
            area(AREA_BASED, 0, 1024),
            area(AREA_SPREAD, 0, 1024),
            area(AREA_RAW, BLOB_OPT_COMPRESS | BLOB_OPT_SCRAMBLE | BLOB_OPT_RAW, 1024),
        };
        EXPECT_EQ(0u, area_locations_machines({{"MAC", {{".", TAG_AREA_DIR, path("m")}}},
                                               {"pc",
                                                {{"", TAG_AREA_ORDER, "C;D"},
                                                 {".", TAG_AREA_DIR, path("missing")},
                                                 {".", TAG_AREA_DIR, path("m")}}}},
                                              &list[3].locations));
        list[4].base = AREA_MACHINE;
        EXPECT_EQ(0u, area_locations_base({"x", "y"}, &list[4].locations));
        list[5].subdirCount = 3;
        list[5].prefix[0] = 'B';
        list[5].prefix[1] = 'L';
        return list;
    }

    // Makes a compiled dictionary with these areas the database's current one.
    void install(const std::vector<AreaDef>& list) {
        auto* dict = new CompiledDict{};
        dict->areas = list;
        dict_finish(dict);
        CallFrame frame;
        ASSERT_EQ(0u, call_enter(db_, 0, NEED_NONE, 0, 0, nullptr, &frame));
        ErrorCode e = dict_install(&frame, dict);
        call_exit(&frame, &e);
        ASSERT_EQ(0u, e);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes data (in pieces of step bytes) into a new blob of the area and
    // puts its reference into a new node.
    Node* write_blob(uint16_t areaNumber, const std::vector<uint8_t>& data, uint32_t flags = 0,
                     size_t step = 10000, const char* file = nullptr) {
        BlobHandle b = nullptr;
        EXPECT_EQ(0u, blob_create(db_, 0, areaNumber, file, 7, flags, &b));
        if (!b) return nullptr;
        for (size_t at = 0; at < data.size(); at += step) {
            size_t n = std::min(step, data.size() - at);
            EXPECT_EQ(0u, blob_write(b, data.data() + at, uint32_t(n)));
        }
        ErrorCode e = 0;
        Node* node = node_create(&pool_, 500, 0, &e);
        EXPECT_EQ(0u, blob_to_node(b, &pool_, node));
        EXPECT_EQ(0u, blob_close(&b));
        EXPECT_EQ(nullptr, b);
        return node;
    }

    std::vector<uint8_t> read_blob(Node* node, ErrorCode* status = nullptr, size_t step = 7777) {
        BlobHandle b = nullptr;
        uint16_t value = 0;
        uint32_t size = 0;
        ErrorCode e = blob_from_node(db_, node, 0, &b, &value, &size);
        std::vector<uint8_t> out;
        if (!e) {
            std::vector<uint8_t> buf(step);
            for (;;) {
                uint32_t got = 0;
                e = blob_read(b, buf.data(), uint32_t(buf.size()), &got);
                out.insert(out.end(), buf.begin(), buf.begin() + got);
                if (e || got == 0) break;
            }
            blob_close(&b);
        }
        if (status)
            *status = e;
        else
            EXPECT_EQ(0u, e);
        return out;
    }

    static const uint8_t* ref(const Node* node) {
        return static_cast<const uint8_t*>(node_value_ptr(node));
    }
    std::string blob_file(const Node* node) {
        BlobHandle b = nullptr;
        char full[PATH_BUFFER] = {};
        EXPECT_EQ(0u, blob_from_node(db_, const_cast<Node*>(node), 0, &b, nullptr, nullptr));
        EXPECT_EQ(0u, blob_get_info(b, BLOB_INFO_PATH, full));
        blob_close(&b);
        // Engine paths join with '\\'; the test reads files through the C++ library.
        std::string p(full);
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    }
    static std::vector<uint8_t> read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void write_file(const std::string& p, const std::vector<uint8_t>& data) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Files in a directory (names only), found by the shell.
    size_t count_files(const std::string& d, const std::string& pattern = "*.blb") {
        std::string cmd = "ls " + d + "/" + pattern + " 2>/dev/null | wc -l";
        FILE* p = popen(cmd.c_str(), "r");
        size_t n = 0;
        if (p) {
            if (fscanf(p, "%zu", &n) != 1) n = 0;
            pclose(p);
        }
        return n;
    }

    std::string dir_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    NodePool pool_{};
};

} // namespace blobtest
