// Serialising and parsing the store file (layout in storefile.h).
#include "storefile.h"

#include <array>
#include <cstring>
#include <unordered_set>

#include "basekit70/itemstore.h"
#include "platform/byteorder.h"

namespace basekit {

namespace {

// Turns a StoreTree into one checksummed byte string and back. Writing builds the payload first,
// because the header needs its length and the trailer its checksum. Reading checks the frame
// before it walks the payload, and fills a local tree that replaces the caller's only once
// everything has passed. Both directions follow the order of the vectors, so entries keep their
// order through a round trip.
const char kMagic[4] = {'B', 'K', 'I', 'S'};
const uint16_t kVersion = 1;
const size_t kHeaderSize = 12;

void put_name(std::string& out, const std::string& name) {
    out.push_back(char(uint8_t(name.size())));
    out += name;
}

using Reader = platform::ByteReader;
using platform::put_le16;
using platform::put_le32;

bool ascii_equal_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        // Folding by hand keeps the result independent of the locale; bytes above 127 must match
        // exactly.
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

// The ids and names already used among the siblings being read.
struct Siblings {
    std::unordered_set<uint16_t> ids;
    std::unordered_set<std::string> names;
};

// Reads one entry head (id and name) and checks it against its earlier siblings.
template <class Entry> bool read_head(Reader& r, Entry& e, Siblings& seen) {
    uint8_t len = 0;
    if (!r.u16(e.id) || !r.u8(len)) return false;
    if (e.id == 0 || e.id > BIF_MAX_ID || len == 0 || len > BIF_MAX_NAME) return false;
    if (!r.bytes(len, e.name)) return false;
    if (e.name.find('\0') != std::string::npos) return false;
    // A duplicate makes insert report false. Names are folded first, so "Copy" after "COPY" is
    // refused. Each parent has its own Siblings, so the same id or name may occur again under
    // another parent.
    return seen.ids.insert(e.id).second && seen.names.insert(upper(e.name)).second;
}

bool read_count(Reader& r, uint16_t& n) {
    // Sibling ids are unique and at most BIF_MAX_ID, so a larger count could not be valid.
    return r.u16(n) && n <= BIF_MAX_ID;
}

} // namespace

uint32_t crc32_ieee(const unsigned char* data, size_t size) {
    // Entry i is byte i after eight shift steps of the reflected polynomial, which lets the loop
    // below take a whole byte at a time. The static is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool store_name_ok(const char* name) {
    if (!name) return false;
    size_t n = std::strlen(name);
    return n >= 1 && n <= BIF_MAX_NAME;
}

bool store_name_equal(const std::string& a, const char* b) {
    return ascii_equal_ci(a, b);
}

std::string store_serialize(const StoreTree& tree) {
    std::string payload;
    put_le16(payload, uint16_t(tree.groups.size()));
    for (const auto& g : tree.groups) {
        put_le16(payload, g.id);
        put_name(payload, g.name);
        put_le16(payload, uint16_t(g.sections.size()));
        for (const auto& s : g.sections) {
            put_le16(payload, s.id);
            put_name(payload, s.name);
            put_le16(payload, uint16_t(s.items.size()));
            for (const auto& i : s.items) {
                put_le16(payload, i.id);
                put_name(payload, i.name);
                put_le32(payload, uint32_t(i.value.size()));
                payload += i.value;
            }
        }
    }
    std::string out(kMagic, 4);
    put_le16(out, kVersion);
    put_le16(out, 0);
    put_le32(out, uint32_t(payload.size()));
    out += payload;
    put_le32(out,
             crc32_ieee(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
    return out;
}

bool store_parse(const unsigned char* data, size_t size, StoreTree& tree) {
    // The smallest size let through is 16 bytes, 12 of header and 4 of trailer. This has to come
    // first: it keeps the fixed-offset reads in range and the subtraction below from wrapping.
    if (size < kHeaderSize + 4 || std::memcmp(data, kMagic, 4) != 0) return false;
    if (le_get16(data + 4) != kVersion || le_get16(data + 6) != 0) return false;
    uint32_t length = le_get32(data + 8);
    // The length must match exactly: a 40-byte file has to state 24. This also keeps the checksum
    // and the trailer read inside the data.
    if (length != size - kHeaderSize - 4) return false;
    const unsigned char* payload = data + kHeaderSize;
    if (crc32_ieee(payload, length) != le_get32(payload + length)) return false;

    Reader r{payload, length};
    StoreTree t;
    uint16_t ng = 0;
    Siblings groupsSeen;
    if (!read_count(r, ng)) return false;
    for (uint16_t gi = 0; gi < ng; ++gi) {
        StoreGroup g;
        uint16_t ns = 0;
        Siblings sectionsSeen;
        if (!read_head(r, g, groupsSeen) || !read_count(r, ns)) return false;
        for (uint16_t si = 0; si < ns; ++si) {
            StoreSection s;
            uint16_t ni = 0;
            Siblings itemsSeen;
            if (!read_head(r, s, sectionsSeen) || !read_count(r, ni)) return false;
            for (uint16_t ii = 0; ii < ni; ++ii) {
                StoreItem it;
                uint32_t vlen = 0;
                if (!read_head(r, it, itemsSeen) || !r.u32(vlen)) return false;
                // The limit is tested before the read, so an oversized length is refused without
                // trying to fetch its bytes.
                if (vlen > BIF_MAX_VALUE || !r.bytes(vlen, it.value)) return false;
                s.items.push_back(std::move(it));
            }
            g.sections.push_back(std::move(s));
        }
        t.groups.push_back(std::move(g));
    }
    // Bytes left over mean that the counts do not describe the whole payload, which is refused
    // even with a matching checksum.
    if (r.left != 0) return false;
    tree = std::move(t);
    return true;
}

} // namespace basekit
