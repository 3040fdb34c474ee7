// A gallery-like database for the tests that go through the public record
// operations: media records with a thumbnail blob (an area whose threshold
// keeps it inside the reference) and private data (an area that puts blobs of
// more than 1024 bytes into files beside the database), a container and a
// unique index on the name. Helpers write and read blobs and find their files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_bytes.h"

namespace mediadb {

enum : uint16_t {
    T_MEDIA = 10,
    F_NAME = 3,
    F_THUMBNAIL = 15,
    F_PRIVATE = 16,
    C_MEDIA = 100,
    IX_NAME = 30,
    AREA_THUMBS = 40,
    AREA_FILES = 41,
};

inline const char* const kDictionary = "0 @10@ field MediaRec\n 1 type context\n"
                                       "0 @3@ field Name\n 1 type text\n"
                                       "0 @15@ field Thumbnail\n 1 type blob\n"
                                       "0 @16@ field PrivateData\n 1 type blob\n"
                                       "0 @100@ container Media\n"
                                       "0 @30@ index NameIx\n 1 container Media\n 1 unique\n"
                                       " 1 field 3\n"
                                       "0 @40@ area BlobArea\n 1 blob\n  2 options compress\n"
                                       "  2 threshold 65000\n"
                                       "0 @41@ area FileArea\n 1 blob\n  2 options checksum\n"
                                       "  2 threshold 1024\n";

using blobbytes::random_bytes;
using blobbytes::text_bytes;

inline std::vector<uint8_t> read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::string& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
inline bool file_exists(const std::string& p) {
    return ::access(p.c_str(), F_OK) == 0;
}
// Blob files (*.blb) in a directory, counted by the shell.
inline size_t count_blob_files(const std::string& dir) {
    FILE* p = popen(("ls '" + dir + "' | grep -c '\\.blb$'").c_str(), "r");
    size_t n = 0;
    if (p) {
        if (fscanf(p, "%zu", &n) != 1) n = 0;
        pclose(p);
    }
    return n;
}

// Writes data as a new blob of the area into node.
inline ErrorCode write_blob(DbHandle db, uint16_t area, const std::vector<uint8_t>& data,
                            NodePool* pool, Node* node) {
    BlobHandle b = nullptr;
    if (ErrorCode e = blob_create(db, 0, area, nullptr, 0, 0, &b)) return e;
    ErrorCode e = data.empty() ? 0 : blob_write(b, data.data(), uint32_t(data.size()));
    if (!e) e = blob_to_node(b, pool, node);
    blob_close(&b);
    return e;
}

// The whole blob a node refers to.
inline std::vector<uint8_t> read_blob(DbHandle db, Node* node, ErrorCode* status) {
    std::vector<uint8_t> out;
    BlobHandle b = nullptr;
    *status = blob_from_node(db, node, 0, &b, nullptr, nullptr);
    if (*status) return out;
    std::vector<uint8_t> buf(40000);
    for (;;) {
        uint32_t got = 0;
        *status = blob_read(b, buf.data(), uint32_t(buf.size()), &got);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (*status || got == 0) break;
    }
    blob_close(&b);
    return out;
}

// The path of a blob's file (engine paths join with '\\').
inline std::string blob_path(DbHandle db, Node* node) {
    BlobHandle b = nullptr;
    char full[1024] = {}; // room for any engine path
    if (blob_from_node(db, node, 0, &b, nullptr, nullptr)) return {};
    ErrorCode e = blob_get_info(b, BLOB_INFO_PATH, full);
    blob_close(&b);
    std::string p(e ? "" : full);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

inline std::vector<uint8_t> reference_of(const Node* node) {
    if (!node) return {};
    const auto* r = static_cast<const uint8_t*>(node_value_ptr(node));
    return r ? std::vector<uint8_t>(r, r + node->length) : std::vector<uint8_t>();
}

inline Node* add_child(NodePool* pool, Node* parent, uint16_t tag) {
    ErrorCode e = 0;
    Node* n = node_create(pool, tag, 0, &e);
    if (n) node_add_child(parent, n, 32767);
    return n;
}

// A scratch directory with an environment; the database is made from the
// dictionary above.
class MediaDb : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_media_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        pool_init(&pool_, 4096);
        ASSERT_EQ(0u, env_start(cache_kilobytes(), nullptr, &env_));
    }
    virtual uint16_t cache_kilobytes() const { return 0; } // 0: the default size
    void TearDown() override {
        if (trans_) trans_abort(&trans_);
        if (db_) db_close(&db_);
        env_end(&env_);
        pool_free(&pool_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string file() const { return dir_ + "/m.db"; }

    // Creates the database and opens it again, held exclusively or shared.
    void make(bool exclusive, uint16_t blockSize = 2048) {
        CreateParams params{};
        params.blockSize = blockSize;
        params.logBlocks = 8;
        params.extBlocks = 16;
        params.version = 200;
        ASSERT_EQ(0u,
                  db_create(env_, file().c_str(), nullptr, 0, nullptr, kDictionary, &params, &db_));
        reopen(exclusive);
    }
    void reopen(bool exclusive) {
        if (db_) {
            ASSERT_EQ(0u, db_close(&db_));
        }
        ASSERT_EQ(0u, db_open(env_, file().c_str(), nullptr,
                              exclusive ? uint32_t(DB_OPEN_EXCLUSIVE) : 0u, &db_, nullptr));
    }
    void begin() { ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 10, &trans_)); }
    void commit() { ASSERT_EQ(0u, trans_commit(&trans_)); }
    void abort() { ASSERT_EQ(0u, trans_abort(&trans_)); }

    // A media record: its name and, when given, a thumbnail and private data.
    Node* media(const std::string& name, const std::vector<uint8_t>* thumb,
                const std::vector<uint8_t>* priv) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_MEDIA, 0, &e);
        EXPECT_EQ(0u, node_set_text(&pool_, add_child(&pool_, root, F_NAME), name.c_str()));
        if (thumb) {
            EXPECT_EQ(0u, write_blob(db_, AREA_THUMBS, *thumb, &pool_,
                                     add_child(&pool_, root, F_THUMBNAIL)));
        }
        if (priv) {
            EXPECT_EQ(
                0u, write_blob(db_, AREA_FILES, *priv, &pool_, add_child(&pool_, root, F_PRIVATE)));
        }
        return root;
    }
    // What a stored record holds: its name and its two blob references.
    struct Stored {
        ErrorCode status = 0;
        std::string name;
        std::vector<uint8_t> thumb, priv;
    };
    Stored read(uint32_t number) {
        Stored out;
        RecordBuffer buffer;
        record_buffer_init(&buffer, 0);
        const uint32_t list[2] = {number, 0};
        out.status = record_read(db_, 0, C_MEDIA, list, &buffer);
        if (!out.status && buffer.tree) {
            char text[256];
            uint16_t size = sizeof text;
            if (Node* n = node_find(1, buffer.tree, F_NAME, 1))
                if (node_get_text(n, text, &size) == 0) out.name = text;
            out.thumb = reference_of(node_find(1, buffer.tree, F_THUMBNAIL, 1));
            out.priv = reference_of(node_find(1, buffer.tree, F_PRIVATE, 1));
        }
        record_buffer_free(&buffer);
        return out;
    }
    // A blob field node holding the reference (in the test's pool).
    Node* ref_node(const std::vector<uint8_t>& reference) {
        ErrorCode e = 0;
        Node* n = node_create(&pool_, F_PRIVATE, 0, &e);
        EXPECT_EQ(0u, node_set_blob_ref(&pool_, n, reference.data(), uint16_t(reference.size())));
        return n;
    }
    std::vector<uint8_t> blob_of(const std::vector<uint8_t>& reference, ErrorCode* status) {
        return read_blob(db_, ref_node(reference), status);
    }
    std::string path_of(const std::vector<uint8_t>& reference) {
        return blob_path(db_, ref_node(reference));
    }

    std::string dir_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    TransHandle trans_ = nullptr;
    NodePool pool_{};
};

} // namespace mediadb
