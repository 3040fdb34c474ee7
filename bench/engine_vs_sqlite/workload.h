// The gallery-shaped workloads both sides run, and the data they share.
//
// Each workload does its own set-up (not timed) and returns the seconds its
// measured part took, or a negative value after printing why it failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Sizes {
    uint32_t records;    // (a), (d), (e), (f): media records in the base gallery
    uint32_t folders;    // folders the base gallery's records are spread over
    uint32_t singles;    // (b): records added one transaction each
    uint32_t children;   // (c): children of the listed folder
    uint32_t listings;   // (c): times the folder is listed
    uint32_t reads;      // (d): random reads by record number
    uint32_t searches;   // (e): name-prefix searches
    uint32_t blobs;      // (g): pictures written and read back
    uint32_t blobBytes;  // (g): bytes per picture
};

Sizes full_sizes();
Sizes quick_sizes();

// One media item of the generated gallery (i from 0).
struct Item {
    uint32_t parent; // folder number, 1..folders
    std::string name;
    std::string keywords;
    uint32_t size;
    uint32_t attributes;
};
Item make_item(uint32_t i, uint32_t folders);
// (c)'s gallery: the first `children` items in folder 1, three times as many
// spread over the other folders.
Item make_listing_item(uint32_t i, const Sizes& sizes);
std::string folder_name(uint32_t f);
// Picture bytes: compressible like real clip art (runs and repeats), fixed by seed.
std::vector<uint8_t> make_picture(uint32_t seed, uint32_t bytes);

// Small deterministic generator (the same sequence on both sides).
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
};

// A workload's result: seconds of the measured part and a count it found,
// so that both sides can be seen to have done the same work.
struct Result {
    double seconds = -1;
    uint64_t found = 0;
};

// Each side: letter 'a'..'g', sizes, a directory of its own (empty at start).
Result engine_workload(char workload, const Sizes& sizes, const std::string& dir);
Result sqlite_workload(char workload, const Sizes& sizes, const std::string& dir);

} // namespace bench
