// Helpers of the dictionary tests: reading definitions out of a string and
// looking at their nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dict.h"
#include "engine/node.h"

namespace dicttest {

// A node as the tests compare it: level, tag, record number and value.
struct Field {
    int level;
    uint16_t tag;
    uint32_t number;
    std::string text; // text values
    uint32_t context; // context values (type 3 with 4 bytes)
    int type;         // the value type (a new node is a context without value)
    bool operator==(const Field&) const = default;
};

inline std::string text_of(const Node* n) {
    if (n->length == 0) return "";
    char buf[1024];
    uint16_t size = sizeof buf;
    if (node_get_text(n, buf, &size) != 0) return "<unreadable>";
    return buf;
}

inline Field field_of(const Node* n) {
    Field f{n->level, n->tag, node_record_number(n), "", 0, node_type(n)};
    if (f.type == NODE_TEXT) f.text = text_of(n);
    if (f.type == NODE_CONTEXT && n->length) node_get_context(n, &f.context);
    return f;
}

inline std::vector<Field> fields_of(const Node* root) {
    std::vector<Field> out;
    for (const Node* n = root; n; n = n->next)
        out.push_back(field_of(n));
    return out;
}

// Shorthands for expected nodes.
inline Field text(int level, uint16_t tag, const std::string& value, uint32_t number = 0) {
    return {level, tag, number, value, 0, NODE_TEXT};
}
inline Field bare(int level, uint16_t tag, uint32_t number = 0) {
    return {level, tag, number, "", 0, NODE_CONTEXT};
}
inline Field context(int level, uint16_t tag, uint32_t value) {
    return {level, tag, 0, "", value, NODE_CONTEXT};
}

inline std::ostream& operator<<(std::ostream& os, const Field& f) {
    return os << "{level " << f.level << ", tag " << f.tag << ", #" << f.number << ", type "
              << f.type << ", '" << f.text << "', ctx " << f.context << "}";
}

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override { pool_init(&pool_, 1024); }
    void TearDown() override { pool_free(&pool_); }

    // Reads the definitions of a text until the end or the first failure,
    // which becomes the last status.
    std::vector<std::vector<Field>> read_all(const std::string& text, ErrorCode* last,
                                             DictNameTable* names = nullptr) {
        DictTextSource src{nullptr, text.data(), uint32_t(text.size())};
        std::vector<std::vector<Field>> defs;
        for (;;) {
            Node* root = nullptr;
            *last = dict_text_read(&pool_, &src, &root, names);
            if (*last) {
                EXPECT_EQ(nullptr, root);
                return defs;
            }
            defs.push_back(fields_of(root));
        }
    }

    NodePool pool_{};
};

} // namespace dicttest
