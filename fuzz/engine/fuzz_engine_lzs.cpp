// LZS against arbitrary bytes: decompression must end in a status without
// touching bytes outside its buffers, and compressing the same bytes must
// give a form that decompresses to them again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "blob/lzs.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const uint32_t n = uint32_t(size);
    // Decompress into a buffer of exactly 32768 bytes (one segment's worth).
    auto src = std::make_unique<uint8_t[]>(n ? n : 1);
    if (n) std::memcpy(src.get(), data, n);
    auto out = std::make_unique<uint8_t[]>(32768);
    uint32_t written = 0, consumed = 0;
    LzsStatus st = lzs_decompress(src.get(), n, out.get(), 32768, &written, &consumed);
    check(written <= 32768 && consumed <= n);
    check(st <= LZS_BAD_OFFSET);

    // Round trip of the input as plain data.
    // One work area for the whole run, as a blob stream keeps one per thread:
    // what earlier inputs left in it must not spoil this one's round trip.
    static LzsWork* const work = new LzsWork();
    const uint32_t cap = n + n / 8 + 16;
    auto packed = std::make_unique<uint8_t[]>(cap);
    uint32_t packedLength = 0;
    check(lzs_compress(data, n, packed.get(), cap, &packedLength, work) == LZS_OK);
    auto back = std::make_unique<uint8_t[]>(n ? n : 1);
    check(lzs_decompress(packed.get(), packedLength, back.get(), n, &written, &consumed) == LZS_OK);
    check(written == n && consumed == packedLength &&
          (n == 0 || std::memcmp(back.get(), data, n) == 0));
    return 0;
}
