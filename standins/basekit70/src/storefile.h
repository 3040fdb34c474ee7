// The item store in memory and its file form.
//
// File layout (all integers little-endian):
//   header   "BKIS" | u16 version (1) | u16 flags (0) | u32 payload length
//   payload  u16 group count, then per group:
//              u16 id | u8 name length | name | u16 section count, then per section:
//                u16 id | u8 name length | name | u16 item count, then per item:
//                  u16 id | u8 name length | name | u32 value length | value bytes
//   trailer  u32 CRC-32 (IEEE 802.3) of the payload
// A reader accepts a file only when every length stays inside the payload, the
// payload is consumed exactly, the checksum matches, ids are in 1..BIF_MAX_ID and
// names are 1..BIF_MAX_NAME bytes without NUL, both unique (names ignoring case)
// among their siblings, and values are at most BIF_MAX_VALUE bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace basekit {

struct StoreItem {
    uint16_t id = 0;
    std::string name;
    std::string value;
};
struct StoreSection {
    uint16_t id = 0;
    std::string name;
    std::vector<StoreItem> items;
};
struct StoreGroup {
    uint16_t id = 0;
    std::string name;
    std::vector<StoreSection> sections;
};
struct StoreTree {
    std::vector<StoreGroup> groups;
};

// The file image of a tree.
std::string store_serialize(const StoreTree& tree);
// Parses a file image; false (tree unchanged) when it is not a valid store.
bool store_parse(const unsigned char* data, size_t size, StoreTree& tree);

// A name the store accepts: 1..BIF_MAX_NAME bytes, no NUL (the caller's
// zero-terminated string gives the latter).
bool store_name_ok(const char* name);
// ASCII case-insensitive equality, the store's rule for names.
bool store_name_equal(const std::string& a, const char* b);

uint32_t crc32_ieee(const unsigned char* data, size_t size);

} // namespace basekit
