// Record trees: navigation, finding fields, detaching and inserting subtrees.
#include "tree_fixture.h"

namespace {

using NodeTree = TreeFixture;

// Root 1 with fields 2 (children 3, 4 (child 5)), 6 (child 7), 8.
const std::vector<std::pair<int, int>> kRecord = {{0, 1}, {1, 2}, {2, 3}, {2, 4},
                                                  {3, 5}, {1, 6}, {2, 7}, {1, 8}};

// The record is one list in document order, each node followed by its subtree, and the level tells
// how nodes relate. The next sibling of 2 is therefore found past 3, 4 and 5, at the next node of
// level 1.
TEST_F(NodeTree, Navigation) {
    Node* root = tree(kRecord);
    EXPECT_EQ(node_first_child(root), tagged(root, 2));
    // Node 3 is followed by 4 on the same level, so it has no child; a child would be one level
    // deeper.
    EXPECT_EQ(node_first_child(tagged(root, 3)), nullptr);
    EXPECT_EQ(node_next_sibling(tagged(root, 2)), tagged(root, 6));
    EXPECT_EQ(node_next_sibling(tagged(root, 6)), tagged(root, 8));
    EXPECT_EQ(node_next_sibling(tagged(root, 8)), nullptr);
    EXPECT_EQ(node_next_sibling(tagged(root, 4)), nullptr); // parent's subtree ends first
    EXPECT_EQ(node_parent(tagged(root, 5)), tagged(root, 4));
    EXPECT_EQ(node_parent(tagged(root, 7)), tagged(root, 6));
    EXPECT_EQ(node_parent(root), nullptr);
    EXPECT_EQ(node_parent(nullptr), nullptr);
    EXPECT_EQ(node_next_sibling(nullptr), nullptr);
    EXPECT_EQ(node_first_child(nullptr), nullptr);
}

TEST_F(NodeTree, FindByScope) {
    // Tag 9 stands in several places: the root of a second record too.
    Node* root = tree({{0, 9}, {1, 2}, {2, 9}, {1, 9}, {0, 3}, {1, 9}, {0, 4}, {1, 9}});
    // Tag 9 is ambiguous here, so the expected nodes are reached through next links or from the
    // unique tags 3 and 4. In list order the five matches are first, deep, field,
    // second_record_field and third_record_field.
    Node* first = root;
    Node* deep = root->next->next;
    Node* field = deep->next;
    Node* second_record_field = tagged(root, 3)->next;
    Node* third_record_field = tagged(root, 4)->next;
    struct Case {
        // A positive scope is the number of sibling subtrees searched, beginning with start's own;
        // zero or less takes start and the siblings after it. Occurrences are counted across all
        // of them, so with scope 2 the fourth match lies in the second record.
        int16_t scope;
        Node* start;
        uint16_t tag, occurrence;
        Node* found;
    } cases[] = {
        {1, first, 9, 1, first}, // the root itself matches
        {1, first, 9, 0, first}, // occurrence 0 counts as 1
        {1, first, 9, 2, deep},  // any depth
        {1, first, 9, 3, field},
        {1, first, 9, 4, nullptr}, // scope 1: this record only
        {2, first, 9, 4, second_record_field},
        {2, first, 9, 5, nullptr},
        {0, first, 9, 5, third_record_field}, // all following siblings
        {-1, first, 9, 5, third_record_field},
        {1, root->next, 9, 1, deep},    // start's subtree ...
        {0, root->next, 9, 2, field},   // ... and its siblings,
        {0, root->next, 9, 3, nullptr}, // never past its parent
        {1, nullptr, 9, 1, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_find(c.scope, c.start, c.tag, c.occurrence), c.found)
            << "scope " << c.scope << " occurrence " << c.occurrence;
}

TEST_F(NodeTree, DetachMiddleFieldTakesExactlyItsSubtree) {
    Node* root = tree(kRecord);
    // The cut subtree becomes a tree of its own with its levels lowered to start at 0: field 2
    // drops from 1 to 0 and node 5 from 3 to 2. The nodes left behind keep their levels.
    Node* cut = node_detach(1, tagged(root, 2));
    EXPECT_EQ(shape(root), "0:1 1:6 2:7 1:8");
    EXPECT_EQ(shape(cut), "0:2 1:3 1:4 2:5");
}

// The count is the number of siblings taken, each with its subtree. Zero, a negative count or more
// than there are takes the remaining siblings, but stops at the end of the parent's subtree.
TEST_F(NodeTree, DetachCounts) {
    struct Case {
        int16_t count;
        std::string rest, cut;
    } cases[] = {
        {2, "0:1 1:8", "0:2 1:3 1:4 2:5 0:6 1:7"},
        {0, "0:1", "0:2 1:3 1:4 2:5 0:6 1:7 0:8"},
        {-3, "0:1", "0:2 1:3 1:4 2:5 0:6 1:7 0:8"},
        {9, "0:1", "0:2 1:3 1:4 2:5 0:6 1:7 0:8"},
    };
    for (const auto& c : cases) {
        // Detaching changes the list, so each case needs a fresh record.
        Node* root = tree(kRecord);
        Node* cut = node_detach(c.count, tagged(root, 2));
        EXPECT_EQ(shape(root), c.rest) << c.count;
        EXPECT_EQ(shape(cut), c.cut) << c.count;
    }
    Node* root = tree(kRecord);
    // Cutting the last field leaves node 7 as the end of the list, with nothing after the gap to
    // link to.
    Node* last = node_detach(1, tagged(root, 8));
    EXPECT_EQ(shape(root), "0:1 1:2 2:3 2:4 3:5 1:6 2:7");
    EXPECT_EQ(shape(last), "0:8");
    EXPECT_EQ(node_detach(1, nullptr), nullptr);
}

// The position is the number of children that stay ahead of the new one. Zero and negative values
// put it first, values past the last child put it at the end, and position 1 comes after node 5
// because child 2 keeps its whole subtree.
TEST_F(NodeTree, AddChildPositions) {
    struct Case {
        int16_t position;
        std::string shape;
    } cases[] = {
        {0, "0:1 1:50 2:51 1:2 2:3 2:4 3:5 1:6 2:7 1:8"},
        {-32767, "0:1 1:50 2:51 1:2 2:3 2:4 3:5 1:6 2:7 1:8"},
        {1, "0:1 1:2 2:3 2:4 3:5 1:50 2:51 1:6 2:7 1:8"},
        {2, "0:1 1:2 2:3 2:4 3:5 1:6 2:7 1:50 2:51 1:8"},
        {32767, "0:1 1:2 2:3 2:4 3:5 1:6 2:7 1:8 1:50 2:51"},
    };
    for (const auto& c : cases) {
        Node* root = tree(kRecord);
        Node* sub = tree({{0, 50}, {1, 51}});
        EXPECT_EQ(node_add_child(root, sub, c.position), sub);
        EXPECT_EQ(shape(root), c.shape) << c.position;
    }
    // Without children the subtree goes right after the parent, levels raised.
    Node* root = tree(kRecord);
    Node* sub = tree({{0, 50}, {1, 51}});
    // Node 3 is on level 2, so 50 moves from level 0 to 3 and 51 from 1 to 4. Position 5 makes no
    // difference without children.
    EXPECT_EQ(node_add_child(tagged(root, 3), sub, 5), sub);
    EXPECT_EQ(shape(root), "0:1 1:2 2:3 3:50 4:51 2:4 3:5 1:6 2:7 1:8");
}

// Zero puts the subtree right after the given node's own subtree, and each further step passes one
// more sibling. Minus 1 puts it right before the node and minus 2 before the sibling ahead of it;
// steps too far stop at the first child, not ahead of the parent.
TEST_F(NodeTree, AddSiblingPositions) {
    struct Case {
        int at;
        int16_t position;
        bool returns_subtree;
        std::string shape;
    } cases[] = {
        {6, 0, false, "0:1 1:2 2:3 2:4 3:5 1:6 2:7 1:50 1:8"},
        {2, 1, false, "0:1 1:2 2:3 2:4 3:5 1:6 2:7 1:50 1:8"},
        {2, 9, false, "0:1 1:2 2:3 2:4 3:5 1:6 2:7 1:8 1:50"},
        {6, -1, true, "0:1 1:2 2:3 2:4 3:5 1:50 1:6 2:7 1:8"},
        {8, -2, true, "0:1 1:2 2:3 2:4 3:5 1:50 1:6 2:7 1:8"},
        {8, -3, true, "0:1 1:50 1:2 2:3 2:4 3:5 1:6 2:7 1:8"},
        {8, -9, true, "0:1 1:50 1:2 2:3 2:4 3:5 1:6 2:7 1:8"},
        {4, -9, true, "0:1 1:2 2:50 2:3 2:4 3:5 1:6 2:7 1:8"},
        {4, -1, true, "0:1 1:2 2:3 2:50 2:4 3:5 1:6 2:7 1:8"},
    };
    for (const auto& c : cases) {
        Node* root = tree(kRecord);
        Node* sub = tree({{0, 50}});
        Node* r = node_add_sibling(tagged(root, c.at), sub, c.position);
        // The result is whichever of the two now comes first: the subtree for negative positions,
        // otherwise the node it was placed after.
        EXPECT_EQ(r, c.returns_subtree ? sub : tagged(root, c.at));
        EXPECT_EQ(shape(root), c.shape) << c.at << " " << c.position;
    }
}

TEST_F(NodeTree, RefusesSubtreesThatWouldBreakTheList) {
    Node* root = tree(kRecord);
    std::string before = shape(root);
    // A node in the middle of a list still has a predecessor pointing at it, so linking it
    // elsewhere would leave it in two places. Adding the root below its own descendant would close
    // the list into a loop.
    EXPECT_EQ(node_add_child(tagged(root, 6), tagged(root, 3), 0), nullptr); // still linked
    EXPECT_EQ(node_add_child(tagged(root, 6), root, 0), nullptr);            // holds the parent
    EXPECT_EQ(node_add_sibling(tagged(root, 6), root, 0), nullptr);
    EXPECT_EQ(node_add_child(nullptr, tree({{0, 50}}), 0), nullptr);
    EXPECT_EQ(node_add_child(root, nullptr, 0), nullptr);
    // Under node 75 on level 5 the new root would go to level 6 and node 61 to 250 + 6 = 256.
    // Refusal must come before any level is changed, as the shape checks at the end confirm.
    Node* deep = tree({{0, 60}, {250, 61}}); // would pass level 255 under a level-5 node
    Node* host = tree({{0, 70}, {1, 71}, {2, 72}, {3, 73}, {4, 74}, {5, 75}});
    EXPECT_EQ(node_add_child(tagged(host, 75), deep, 0), nullptr);
    EXPECT_EQ(shape(root), before);
    EXPECT_EQ(shape(deep), "0:60 250:61");
}

TEST_F(NodeTree, DetachThenReinsertRestoresTheRecord) {
    Node* root = tree(kRecord);
    std::string before = shape(root);
    Node* cut = node_detach(1, tagged(root, 6));
    // Field 6 was the second child, so position 1 puts it back behind field 2, and adding raises
    // the levels that detaching lowered.
    ASSERT_EQ(node_add_child(root, cut, 1), cut);
    EXPECT_EQ(shape(root), before);
}

} // namespace
