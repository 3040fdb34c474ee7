// Small record trees for the node tests, written as (level, tag) lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/node.h"

struct TreeFixture : ::testing::Test {
    NodePool pool;
    void SetUp() override { pool_init(&pool, 512); }
    void TearDown() override { pool_free(&pool); }

    // Builds a list of nodes in document order; returns the first.
    Node* tree(const std::vector<std::pair<int, int>>& shape) {
        Node* first = nullptr;
        Node* last = nullptr;
        for (auto [level, tag] : shape) {
            ErrorCode rc = 1;
            Node* n = node_create(&pool, static_cast<uint16_t>(tag), 0, &rc);
            EXPECT_EQ(rc, 0u);
            n->level = static_cast<uint8_t>(level);
            n->prev = last;
            if (last)
                last->next = n;
            else
                first = n;
            last = n;
        }
        return first;
    }

    // The node with the tag (tags are unique in the fixtures).
    static Node* tagged(Node* first, int tag) {
        for (Node* n = first; n; n = n->next)
            if (n->tag == tag) return n;
        return nullptr;
    }

    // "level:tag" of every node from first on, checking the back links too.
    static std::string shape(Node* first) {
        std::string s;
        Node* prev = first ? first->prev : nullptr;
        for (Node* n = first; n; n = n->next) {
            EXPECT_EQ(n->prev, prev) << "broken back link at tag " << n->tag;
            prev = n;
            if (!s.empty()) s += ' ';
            s += std::to_string(n->level) + ":" + std::to_string(n->tag);
        }
        return s;
    }
};
