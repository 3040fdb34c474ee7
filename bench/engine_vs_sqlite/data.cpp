// Generated gallery data shared by both sides of the benchmark.
#include <cstdio>

#include "workload.h"

namespace bench {

// Makes the benchmark's input from fixed sizes and seeded random draws, so both sides get
// identical folders, items and pictures without exchanging data. An item from make_item depends on
// its index and the folder count alone, because its generator is seeded from the index. The order
// of the draws is part of the data: moving one changes what follows it.
Sizes full_sizes() { return {100000, 100, 2000, 1000, 1000, 100000, 1000, 1000, 20480}; }
Sizes quick_sizes() { return {10000, 100, 200, 1000, 100, 10000, 100, 100, 20480}; }

namespace {
const char* const WORDS[] = {"tree",   "house", "cat",  "dog",   "flower", "sun",   "car",
                             "boat",   "bird",  "map",  "phone", "music",  "sport", "food",
                             "people", "city",  "star", "heart", "arrow",  "office"};
constexpr uint32_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];
} // namespace

Item make_item(uint32_t i, uint32_t folders) {
    Random r(i + 17);
    Item item;
    item.parent = 1 + r.next() % folders;
    char name[32];
    std::snprintf(name, sizeof name, "item%07u", i);
    item.name = name;
    const uint32_t words = 1 + r.next() % 4;
    for (uint32_t w = 0; w < words; ++w) {
        if (w) item.keywords += ' ';
        item.keywords += WORDS[r.next() % WORD_COUNT];
    }
    item.size = 1000 + r.next() % 200000;
    item.attributes = 0x0010;
    return item;
}

// The first z.children items go to folder 1, the rest to folders 2 to z.folders, so at least 2
// folders are needed. With 100 folders, parent 99 becomes 2 + 99 % 99 = 2 and parent 100 becomes
// 3.
Item make_listing_item(uint32_t i, const Sizes& z) {
    Item item = make_item(i, z.folders);
    item.parent = i < z.children ? 1 : 2 + item.parent % (z.folders - 1);
    return item;
}

std::string folder_name(uint32_t f) {
    char name[32];
    std::snprintf(name, sizeof name, "folder%04u", f);
    return name;
}

std::vector<uint8_t> make_picture(uint32_t seed, uint32_t bytes) {
    Random r(seed);
    std::vector<uint8_t> out;
    out.reserve(bytes);
    while (out.size() < bytes) {
        const uint32_t pick = r.next();
        if (pick % 3 == 0) { // a run of one colour
            out.insert(out.end(), 8 + pick % 56, uint8_t(pick >> 8));
        } else if (pick % 3 == 1 && out.size() > 64) { // a repeat of earlier bytes
            // At least 65 bytes exist here, so stepping back 1 to 64 stays inside. The copy may
            // read bytes it has just added: a distance of 1 repeats the last byte.
            const size_t from = out.size() - 1 - (pick >> 8) % 64;
            const size_t len = 4 + (pick >> 16) % 28;
            for (size_t k = 0; k < len; ++k) {
                const uint8_t v = out[from + k];
                out.push_back(v);
            }
        } else { // noise
            for (int k = 0; k < 8; ++k) out.push_back(uint8_t(r.next()));
        }
    }
    // The last piece may overshoot the wanted length.
    out.resize(bytes);
    return out;
}

} // namespace bench
