// Blob streams against arbitrary bytes. The first four bytes are the blob
// size, the rest the encoded stream of a blob kept inside its reference; the
// reference takes its identity from where a first header item would carry it.
// Opening, reading in pieces and seeking both ways must only return statuses,
// and never hand back more bytes than asked or than the blob holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blob/stream.h"
#include "engine/blob.h"
#include "engine/node.h"
#include "platform/byteorder.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 65000) return 0;
    const uint32_t blobSize = le_get32(data) & 0xFFFFF;
    const uint8_t* stream = data + 4;
    const uint32_t streamLength = uint32_t(size - 4);

    std::vector<uint8_t> ref(REF_FIXED + streamLength, 0);
    ref[0] = REF_FIXED;
    ref[REF_KIND] = REF_INLINE;
    le_put32(ref.data() + REF_SIZE, blobSize);
    le_put32(ref.data() + REF_STORED, streamLength);
    if (streamLength >= SEG_HEADER + 12)
        std::memcpy(ref.data() + REF_IDENTITY, stream + SEG_HEADER + 4, 8);
    if (streamLength) std::memcpy(ref.data() + REF_FIXED, stream, streamLength);

    NodePool pool;
    pool_init(&pool, 1024);
    ErrorCode e = 0;
    Node* node = node_create(&pool, 500, 0, &e);
    check(e == 0 && node_set_blob_ref(&pool, node, ref.data(), uint16_t(ref.size())) == 0);
    BlobHandle blob = nullptr;
    uint32_t reportedSize = 0;
    if (blob_from_node(nullptr, node, 0, &blob, nullptr, &reportedSize) == 0) {
        check(reportedSize == blobSize);
        std::vector<uint8_t> buf(5000);
        uint32_t total = 0, got = 0;
        while (blob_read(blob, buf.data(), uint32_t(buf.size()), &got) == 0 && got) {
            check(got <= buf.size());
            total += got;
            check(total <= blobSize);
        }
        const uint32_t offsets[] = {blobSize / 2, 1, 40000, blobSize};
        for (uint32_t o : offsets) {
            uint32_t pos = 0;
            if (blob_seek(blob, o, BLOB_SEEK_SET, &pos) == 0) check(pos <= blobSize);
            if (blob_seek(blob, o / 3, BLOB_SEEK_BACK, &pos) == 0) check(pos <= blobSize);
            if (blob_read(blob, buf.data(), 100, &got) == 0) check(got <= 100);
        }
        check(blob_close(&blob) == 0 && blob == nullptr);
    } else {
        check(blob == nullptr);
    }
    pool_free(&pool);
    return 0;
}
