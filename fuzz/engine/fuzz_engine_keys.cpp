// Index keys and collation against arbitrary bytes. The first bytes pick a
// language and a key type; the rest is a stored value. Key building must give
// a status and a key within the buffer, never touch bytes past it, and
// decoding any bytes as a key or a record must only return a status. Text
// keys must equal those of the general collation rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/keys.h"
#include "index/collate.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const uint16_t kA[] = {10}, kB[] = {11}, kC[] = {20, 21};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t language = data[0] % 42; // also two numbers past the list
    uint8_t type = data[1] & 0x0F;
    uint32_t options = type | ((data[1] & 0x10) ? IXF_UPPER : 0u);
    const uint8_t* value = data + 2;
    auto length = static_cast<uint16_t>(size - 2 > 0xFFFF ? 0xFFFF : size - 2);

    // One key from the value, into a buffer with a guard after it.
    std::vector<uint8_t> key(KEY_BUFFER_SIZE + 16, 0xA5);
    uint16_t cap = static_cast<uint16_t>(1 + data[0] * 3 % KEY_BUFFER_SIZE);
    uint16_t len = cap, post = 0;
    ErrorCode rc = key_build(key.data(), &len, value, length, options, &post, language);
    check(len <= cap && len <= KEY_MAX_LENGTH);
    for (size_t i = cap; i < key.size(); ++i)
        check(key[i] == 0xA5);
    if (rc == 0 && type == 0) check(post >= 1 && post <= len);

    // Text keys come from per-language tables; the general rules must agree
    // byte for byte, shortened keys and statuses included.
    if (type == 0 && !(language >= 34 && language <= 39)) {
        std::vector<uint8_t> general(KEY_BUFFER_SIZE + 16, 0xA5);
        uint16_t glen = cap > KEY_MAX_LENGTH ? KEY_MAX_LENGTH : cap, gpost = 0;
        ErrorCode grc = key_build_text_general(value, length, general.data(), &glen, options & IXF_UPPER,
                                               &gpost, language);
        check(grc == rc && glen == len && gpost == post && general == key);
    }

    // The key, and the raw bytes, decoded as text and as records.
    std::vector<uint8_t> text(4 * KEY_BUFFER_SIZE + 0x10000);
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t* k = pass ? value : key.data();
        uint16_t klen = pass ? length : len;
        auto tlen = static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size());
        uint16_t used = 0;
        key_decode_text(k, klen, language, value, length > 8 ? 8 : length, data[1] & 0x20, text.data(),
                        &tlen, &used);
        check(used <= klen);
        IndexFieldDef fields[] = {{kA, 1, 0, (data[1] & 0x0F) | IXF_COMPOUND | IXF_POST},
                                  {kB, 1, 1, NODE_TEXT | IXF_COMPOUND | IXF_POST},
                                  {kC, 2, 2, IXF_CONTEXT | IXF_COMPOUND | IXF_POST}};
        IndexDef index{1, 1, language, 0, static_cast<uint16_t>(1 + data[1] % 3), fields};
        NodePool pool;
        pool_init(&pool, 4096);
        Node* record = nullptr;
        key_decode_record(&index, k, klen, &pool, &record);
        pool_free(&pool);
    }

    // Words and the comparison without keys.
    const uint8_t* p = value;
    uint16_t left = length;
    std::vector<uint8_t> word(length + 1u);
    uint16_t wlen = 0;
    while (key_next_word(&p, &left, word.data(), &wlen))
        check(wlen <= length);
    uint16_t half = static_cast<uint16_t>(length / 2 & ~1u);
    if (half) {
        int32_t c = text_collate_compare(value, value + half, half, language, data[1] & 0x40, data[1] >> 7);
        check(c >= -1 && c <= 1);
        check(text_collate_compare(value, value, half, language, false, data[1] >> 7) == 0);
    }
    return 0;
}
