// Nodes: creation, record numbers, value space, navigation and editing.
#include <cstring>

#include "data/pool.h"
#include "data/values.h"

namespace {

// Keeps a tree as one doubly linked list in depth-first order: a node's descendants follow it with
// higher levels, and its subtree ends where the level drops back to its own or below. Navigation
// only compares levels along the list; editing cuts or splices a run of nodes and shifts its
// levels. A record number needs a larger block that starts with the plain node, and a type flag
// tells which block a node has. Short values lie inside the node, longer ones in pool memory.
struct NumberedNode {
    Node node;
    uint32_t record_number;
};

// Text needs one more byte for its closing zero, so three characters take the same four bytes as a
// 4-byte number.
bool value_inline(uint8_t type, uint16_t length) {
    return (type & NODE_TYPE_MASK) == NODE_TEXT ? length <= 3 : length <= 4;
}

// The last node of n's subtree.
Node* subtree_end(Node* n) {
    Node* last = n;
    while (last->next && last->next->level > n->level)
        last = last->next;
    return last;
}

// Deeper nodes on the way back belong to an earlier sibling's subtree and are skipped; a shallower
// one is the parent, which ends the search.
Node* prev_sibling(Node* n) {
    for (Node* p = n->prev; p; p = p->prev) {
        if (p->level == n->level) return p;
        if (p->level < n->level) return nullptr;
    }
    return nullptr;
}

// Shifts the levels of the list starting at first so that first gets level;
// false (nothing changed) when a level would leave 0..255.
bool relevel(Node* first, uint8_t level) {
    int delta = int(level) - int(first->level);
    // Checked in full before the first change: levels 0, 1, 2 moved to start at 254 would reach
    // 256, so the list is refused.
    for (Node* n = first; n; n = n->next)
        if (int(n->level) + delta < 0 || int(n->level) + delta > 255) return false;
    for (Node* n = first; n; n = n->next)
        n->level = static_cast<uint8_t>(n->level + delta);
    return true;
}

Node* list_tail(Node* n) {
    while (n->next)
        n = n->next;
    return n;
}

// Links the list [first .. tail] between a and b (either may be null).
void link_between(Node* a, Node* first, Node* tail, Node* b) {
    first->prev = a;
    tail->next = b;
    if (a) a->next = first;
    if (b) b->prev = tail;
}

// A subtree can be inserted when it is a list of its own that does not hold at.
bool insertable(Node* at, Node* subtree) {
    if (!at || !subtree || subtree->prev) return false;
    for (Node* n = subtree; n; n = n->next)
        if (n == at) return false;
    return true;
}

} // namespace

Node* node_create(NodePool* pool, uint16_t tag, uint32_t record_number, ErrorCode* status) {
    size_t size = record_number ? sizeof(NumberedNode) : sizeof(Node);
    // Record number 0 means none and gets the small block. Zeroed memory gives length 0, so a new
    // node holds an empty context value.
    auto* n = static_cast<Node*>(pool_alloc_zero(pool, static_cast<uint16_t>(size)));
    if (status) *status = n ? ErrorCode{0} : ErrorCode{ERR_POOL_MEMORY};
    if (!n) return nullptr;
    n->tag = tag;
    n->type = NODE_CONTEXT;
    if (record_number) {
        n->type |= NODE_HAS_RECORD_NUMBER;
        reinterpret_cast<NumberedNode*>(n)->record_number = record_number;
    }
    return n;
}

ErrorCode node_set_record_number(NodePool* pool, Node** node, uint32_t record_number) {
    if (!node || !*node) return ERR_NULL_NODE;
    Node* n = *node;
    if (!(n->type & NODE_HAS_RECORD_NUMBER)) {
        auto* big = static_cast<NumberedNode*>(pool_alloc_zero(pool, sizeof(NumberedNode)));
        if (!big) return ERR_POOL_MEMORY;
        // The larger block takes over value, level and links, then the neighbours are turned to
        // it. Pointers to the old node other than *node go stale.
        big->node = *n;
        big->node.type |= NODE_HAS_RECORD_NUMBER;
        if (n->prev) n->prev->next = &big->node;
        if (n->next) n->next->prev = &big->node;
        n = *node = &big->node;
    }
    reinterpret_cast<NumberedNode*>(n)->record_number = record_number;
    return 0;
}

uint32_t node_record_number(const Node* node) {
    if (!node || !(node->type & NODE_HAS_RECORD_NUMBER)) return 0;
    return reinterpret_cast<const NumberedNode*>(node)->record_number;
}

uint8_t node_type(const Node* node) {
    return node ? node->type & NODE_TYPE_MASK : 0;
}

void* node_alloc_value(NodePool* pool, Node* node, uint8_t type, uint16_t length) {
    if (!node || length > VALUE_MAX_LENGTH) return nullptr;
    type &= NODE_TYPE_MASK;
    bool text = type == NODE_TEXT;
    uint8_t* buf;
    if (value_inline(type, length)) {
        std::memset(node->value.bytes, 0, sizeof node->value.bytes);
        buf = node->value.bytes;
    } else {
        size_t need = length + (text ? 1 : 0);
        uint8_t old_type = node->type & NODE_TYPE_MASK;
        // Capacity is known only from the current length: a text of length 10 has 11 bytes to
        // reuse, but once shortened to 5 characters it counts as 6.
        size_t have = value_inline(old_type, node->length)
                          ? 0
                          : node->length + (old_type == NODE_TEXT ? 1 : 0);
        if (have >= need) {
            buf = node->value.ptr;
        } else {
            buf = static_cast<uint8_t*>(pool_alloc(pool, static_cast<uint16_t>(need)));
            if (!buf) return nullptr;
            node->value.ptr = buf;
        }
    }
    node->length = length;
    // The record number flag must survive, since it describes the node's block and not its value.
    node->type = static_cast<uint8_t>(type | (node->type & NODE_HAS_RECORD_NUMBER));
    if (text) buf[length] = 0;
    return buf;
}

void* node_value_ptr(const Node* node) {
    if (!node || node->length == 0) return nullptr;
    if (value_inline(node->type, node->length)) return const_cast<uint8_t*>(node->value.bytes);
    return node->value.ptr;
}

// A positive scope limits the search to that many sibling subtrees, start's included: 2 covers
// start and its next sibling. Zero or less runs through all later siblings. Occurrence 0 counts as
// 1.
Node* node_find(int16_t scope, Node* start, uint16_t tag, uint16_t occurrence) {
    if (!start) return nullptr;
    if (occurrence == 0) occurrence = 1;
    int siblings = 1; // subtrees entered so far, start's included
    for (Node* n = start; n; n = n->next) {
        if (n != start && n->level <= start->level) {
            if (n->level < start->level) break;
            if (scope > 0 && siblings >= scope) break;
            ++siblings;
        }
        if (n->tag == tag && --occurrence == 0) return n;
    }
    return nullptr;
}

Node* node_next_sibling(Node* node) {
    if (!node) return nullptr;
    Node* after = subtree_end(node)->next;
    return after && after->level == node->level ? after : nullptr;
}

Node* node_parent(Node* node) {
    if (!node) return nullptr;
    for (Node* p = node->prev; p; p = p->prev)
        if (p->level < node->level) return p;
    return nullptr;
}

Node* node_first_child(Node* node) {
    if (!node || !node->next || node->next->level <= node->level) return nullptr;
    return node->next;
}

// Takes node and up to count - 1 following siblings with their subtrees, or all of them when count
// is 0 or less. Levels are rebased to start at 0, ready for the insert methods.
Node* node_detach(int16_t count, Node* node) {
    if (!node) return nullptr;
    Node* last = subtree_end(node);
    for (int k = 1; count <= 0 || k < count; ++k) {
        Node* sib = last->next;
        if (!sib || sib->level != node->level) break;
        last = subtree_end(sib);
    }
    Node* before = node->prev;
    Node* after = last->next;
    if (before) before->next = after;
    if (after) after->prev = before;
    node->prev = nullptr;
    last->next = nullptr;
    uint8_t base = node->level;
    for (Node* n = node; n; n = n->next)
        n->level = static_cast<uint8_t>(n->level - base);
    return node;
}

Node* node_add_child(Node* parent, Node* subtree, int16_t position) {
    if (!insertable(parent, subtree)) return nullptr;
    Node* first = node_first_child(parent);
    if (first) {
        // Before the first child, or after the (position - 1)-th sibling after it.
        int16_t at_first = position <= -32767 ? position : static_cast<int16_t>(position - 1);
        // Positions 0 and below turn negative and land before the first child; 1 becomes 0 and
        // lands after its subtree. The lowest values skip the subtraction, which would wrap -32768
        // to 32767.
        return node_add_sibling(first, subtree, at_first) ? subtree : nullptr;
    }
    // Level 255 is caught here because 256 cast to a byte would become 0 and pass relevel's check.
    if (parent->level == 255 || !relevel(subtree, static_cast<uint8_t>(parent->level + 1)))
        return nullptr;
    link_between(parent, subtree, list_tail(subtree), parent->next);
    return subtree;
}

// Position 0 goes right after at's subtree, 2 after two more siblings, -1 right before at and -3
// two siblings further back, stopping at the last or first sibling. Returns whichever of at and
// subtree comes first in the list.
Node* node_add_sibling(Node* at, Node* subtree, int16_t position) {
    if (!insertable(at, subtree)) return nullptr;
    if (!relevel(subtree, at->level)) return nullptr;
    Node* tail = list_tail(subtree);
    if (position >= 0) {
        Node* last = subtree_end(at);
        for (int k = 0; k < position; ++k) {
            Node* sib = last->next;
            if (!sib || sib->level != at->level) break;
            last = subtree_end(sib);
        }
        link_between(last, subtree, tail, last->next);
        return at;
    }
    Node* before = at;
    for (int k = 1; k < -position; ++k) {
        Node* sib = prev_sibling(before);
        if (!sib) break;
        before = sib;
    }
    link_between(before->prev, subtree, tail, before);
    return subtree;
}
