// Value encodings and record trees against arbitrary bytes. The first byte
// picks what the rest is: caller text in one of its forms, a stored text, a
// number or date value as found in a file, or a script of tree edits. Text that
// goes in through a setter must come back out unchanged where the forms
// promise it; everything else must only return a status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/values.h"
#include "engine/node.h"

namespace {

// Calls abort directly, so a failed condition ends the run even in builds where NDEBUG removes
// assert.
void check(bool ok) {
    if (!ok) std::abort();
}

// Reads a value back in every form; only statuses may come out.
void read_all(const Node* n) {
    // Larger than 65535, the most a 16-bit size can state, so every size given below stays inside
    // the buffer.
    static uint8_t buf[70000];
    uint16_t size = 0xFFFF;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t i32;
    DbTmstamp stamp;
    node_get_text(n, reinterpret_cast<char*>(buf), &size);
    size = 0xFFFF;
    node_get_multibyte(n, buf, &size);
    size = 0xFFFF;
    node_get_char_pairs(n, buf, &size);
    // The size is in bytes here too, so an even value gives room for 32767 whole two-byte units.
    size = 0xFFFE;
    node_get_text_unicode(n, reinterpret_cast<uint16_t*>(buf), &size);
    size = 0xFFFF;
    node_get_binary(n, buf, &size);
    // Three bytes of room exercises the case where the value is longer than the caller's buffer.
    size = 3;
    node_get_binary(n, buf, &size);
    node_get_u8(n, &u8);
    node_get_u16(n, &u16);
    node_get_u32(n, &u32);
    node_get_i32(n, &i32);
    node_get_context(n, &u32);
    node_get_tmstamp(n, &stamp);
    size = 0; // a size query
    node_get_text(n, nullptr, &size);
}

// Puts the raw bytes straight into a node under the given type, bypassing the setters and whatever
// they refuse, as a damaged file could. The size is cut to VALUE_MAX_LENGTH first, because both
// the 16-bit cast and the memcpy rely on it.
void stored_value(NodePool* pool, uint8_t type, const uint8_t* data, size_t size) {
    if (size > VALUE_MAX_LENGTH) size = VALUE_MAX_LENGTH;
    Node* n = node_create(pool, 1, 0, nullptr);
    void* v = node_alloc_value(pool, n, type, static_cast<uint16_t>(size));
    if (!v) return;
    std::memcpy(v, data, size);
    read_all(n);
    if (type == NODE_TEXT) {
        uint8_t out[256];
        size_t len;
        // These converters take the bytes themselves, not a node, and get a fixed 256-byte output,
        // so long input also tests their output limit.
        text_to_binary(data, size, out, sizeof out, &len);
        text_to_number(data, size, out, sizeof out, &len);
    }
}

void unicode_round_trip(NodePool* pool, const uint8_t* data, size_t size) {
    // One unit more than the input fills, which leaves room for the terminator. An odd last byte
    // is dropped: 5 bytes give 3 units, of which 4 bytes are copied.
    std::vector<uint16_t> units(size / 2 + 1, 0);
    std::memcpy(units.data(), data, size / 2 * 2);
    size_t count = 0;
    // The setter takes zero-terminated text, so only the units before the first zero can be
    // expected back.
    while (count < size / 2 && units[count] != 0)
        ++count;
    units[count] = 0;
    Node* n = node_create(pool, 1, 0, nullptr);
    if (node_set_text_unicode(pool, n, units.data()) != 0) return; // too long
    std::vector<uint16_t> back(count + 1);
    // Room in bytes, terminator included: 3 units need (3 + 1) * 2 = 8. The cast is exact only
    // while the setter refuses texts that need more than 65535 bytes.
    uint16_t bytes = static_cast<uint16_t>(back.size() * 2);
    // An empty text must read back as ERR_NO_VALUE, not as success with an empty string, and its
    // buffer is then not compared.
    check(node_get_text_unicode(n, back.data(), &bytes) ==
          (count ? ErrorCode{0} : ErrorCode{ERR_NO_VALUE}));
    check(count == 0 || std::memcmp(back.data(), units.data(), (count + 1) * 2) == 0);
}

void native_round_trip(NodePool* pool, const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    // Ensures strlen stops inside the vector when the input is empty or has no zero byte; an
    // earlier zero simply shortens the text.
    text.push_back(0);
    size_t len = std::strlen(text.data());
    Node* n = node_create(pool, 1, 0, nullptr);
    if (node_set_text(pool, n, text.data()) != 0) return;
    std::vector<char> back(len + 1);
    uint16_t room = static_cast<uint16_t>(back.size());
    check(node_get_text(n, back.data(), &room) == (len ? ErrorCode{0} : ErrorCode{ERR_NO_VALUE}));
    check(len == 0 || std::memcmp(back.data(), text.data(), len + 1) == 0);
}

void multibyte_input(NodePool* pool, const uint8_t* data, size_t size) {
    Node* n = node_create(pool, 1, 0, nullptr);
    if (node_set_multibyte_n(pool, n, data, static_cast<uint32_t>(size)) == 0) read_all(n);
    // The zero-terminated form believes element lengths: give it a text whose
    // padding covers the longest element.
    std::vector<uint8_t> padded(data, data + size);
    // Adds 65544 zero bytes, which serve both as padding and as the terminator.
    padded.resize(size + 0x10008, 0);
    node_set_multibyte(pool, n, padded.data());
    multibyte_length(padded.data());
    multibyte_char_count(padded.data());
    multibyte_to_upper(padded.data());
    const uint8_t* p = padded.data();
    // The loop passes the address of p so that each call can move it on; the count bounds the walk
    // at 1000 steps.
    for (int i = 0; i < 1000 && text_next_char(&p, 2) != 0;)
        ++i;
}

void char_pairs(NodePool* pool, const uint8_t* data, size_t size) {
    // Only whole pairs are kept, and two zero bytes end them: 5 input bytes become 4 plus 2.
    std::vector<uint8_t> pairs(data, data + size / 2 * 2);
    pairs.push_back(0);
    pairs.push_back(0);
    Node* n = node_create(pool, 1, 0, nullptr);
    if (node_set_char_pairs(pool, n, pairs.data()) == 0) read_all(n);
}

// Tree edits: check that the list stays consistent whatever is asked.
void tree_script(NodePool* pool, const uint8_t* data, size_t size) {
    std::vector<Node*> nodes;
    Node* head = node_create(pool, 0, 0, nullptr);
    nodes.push_back(head);
    Node* last = head;
    size_t i = 0;
    // The first part of the script builds the tree, one byte per node, until 0xFF or until 64
    // nodes exist, head included.
    for (; i < size && data[i] != 0xFF && nodes.size() < 64; ++i) {
        Node* n = node_create(pool, static_cast<uint16_t>(nodes.size()), 0, nullptr);
        n->level = static_cast<uint8_t>(1 + data[i] % 4);
        // No node may be more than one level below the one before it. Two bytes of 3 both ask for
        // level 4, but after the head at level 0 they get levels 1 and 2.
        if (n->level > last->level + 1) n->level = static_cast<uint8_t>(last->level + 1);
        n->prev = last;
        last->next = n;
        last = n;
        nodes.push_back(n);
    }
    std::vector<Node*> detached;
    // Steps over the 0xFF, then reads whole triples of operation, node and argument; leftover
    // bytes are ignored.
    for (++i; i + 2 < size; i += 3) {
        // The vector keeps detached nodes as well, so an edit can land in a detached subtree, even
        // in the one about to be attached.
        Node* a = nodes[data[i + 1] % nodes.size()];
        // Goes through int8_t so that negative arguments occur: 0xFF becomes -1.
        int16_t arg = static_cast<int8_t>(data[i + 2]);
        switch (data[i] % 6) {
        case 0:
            // The head stays in place because the final check starts from it.
            if (a != head) detached.push_back(node_detach(arg, a));
            break;
        case 1:
            if (!detached.empty()) {
                Node* sub = detached.back();
                // A refused subtree stays in the list, so it can be tried again and is still
                // checked at the end.
                if (node_add_child(a, sub, arg)) detached.pop_back();
            }
            break;
        case 2:
            if (!detached.empty()) {
                Node* sub = detached.back();
                if (node_add_sibling(a, sub, arg)) detached.pop_back();
            }
            break;
        case 3:
            node_find(arg, a, data[i + 2] % 8, data[i + 2] % 3);
            break;
        case 4:
            node_parent(a);
            node_next_sibling(a);
            node_first_child(a);
            break;
        default:
            break;
        }
    }
    // Every list is still linked both ways.
    auto linked = [](Node* first) {
        size_t steps = 0;
        for (Node* n = first; n; n = n->next, ++steps) {
            // The script creates at most 64 nodes, so a count this high means a cycle; the check
            // aborts where the walk would otherwise hang.
            check(steps < 100000);
            if (n->next) check(n->next->prev == n);
        }
    };
    linked(head);
    for (Node* d : detached)
        linked(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A fresh pool for each input keeps nodes from one run out of the next.
    NodePool pool;
    pool_init(&pool, 1024);
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    switch (data[0] % 8) {
    case 0:
        multibyte_input(&pool, rest, n);
        break;
    case 1:
        stored_value(&pool, NODE_TEXT, rest, n);
        break;
    case 2:
        stored_value(&pool, NODE_NUMBER, rest, n);
        break;
    case 3:
        char_pairs(&pool, rest, n);
        break;
    case 4:
        unicode_round_trip(&pool, rest, n);
        break;
    case 5:
        native_round_trip(&pool, rest, n);
        break;
    case 6:
        // The next byte picks one of three consecutive type codes from NODE_DATE on and is then
        // left out of the value: a 4 gives NODE_DATE + 1. With no bytes left, NODE_DATE is used
        // with an empty value.
        stored_value(&pool, static_cast<uint8_t>(NODE_DATE + (n ? rest[0] % 3 : 0)),
                     n ? rest + 1 : rest, n ? n - 1 : 0);
        break;
    default:
        tree_script(&pool, rest, n);
        break;
    }
    pool_free(&pool);
    return 0;
}
