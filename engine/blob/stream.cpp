// The stream of segments: buffering writes, loading the segment that holds an
// offset, and the bytes' home (memory while they fit, else the blob file).
#include <algorithm>
#include <cstring>
#include <utility>

#include "blob/area.h"
#include "blob/stream.h"
#include "core/heap.h"
#include "platform/byteorder.h"

namespace {

// The last stream's buffers, kept for the next blob of the thread: writing
// and reading blobs one after another would otherwise hand some 330 KB back
// to the system allocator and fault it in again for every blob.
struct SpareBuffers {
    uint8_t* dataAlloc = nullptr;
    uint8_t* segAlloc = nullptr;
    LzsWork* work = nullptr;
    ~SpareBuffers() {
        mem_free(dataAlloc);
        mem_free(segAlloc);
        mem_free(work);
    }
};
thread_local SpareBuffers g_spare;

template <class T> T* take_spare(T*& spare, size_t size, bool zeroed = false) {
    T* p = spare;
    spare = nullptr;
    if (p) return p;
    return static_cast<T*>(zeroed ? mem_alloc_zero(size) : mem_alloc(size));
}

template <class T> void keep_spare(T*& spare, T*& p) {
    if (!spare) std::swap(spare, p);
    mem_free(p);
}

} // namespace

ErrorCode blob_stream_open(BlobRec* blob) {
    BlobStream& s = blob->stream;
    s.dataAlloc = take_spare(g_spare.dataAlloc, BLOB_DATA_SIZE + BLOB_SPARE);
    s.segAlloc = take_spare(g_spare.segAlloc, BLOB_SPARE + BLOB_SEGMENT_SIZE + BLOB_SPARE);
    if (!s.dataAlloc || !s.segAlloc) return ERR_POOL_MEMORY;
    s.data = s.dataAlloc + BLOB_SPARE;
    s.segment = s.segAlloc + BLOB_SPARE;
    if (s.flags & SEG_COMPRESSED) {
        // A zeroed work area starts empty; a kept one stays valid.
        s.work = take_spare(g_spare.work, sizeof(LzsWork), true);
        if (!s.work) return ERR_POOL_MEMORY;
    }
    return 0;
}

void blob_stream_free(BlobRec* blob) {
    BlobStream& s = blob->stream;
    keep_spare(g_spare.dataAlloc, s.dataAlloc);
    keep_spare(g_spare.segAlloc, s.segAlloc);
    keep_spare(g_spare.work, s.work);
    s.data = s.segment = nullptr;
}

ErrorCode blob_stream_write(BlobRec* blob, const uint8_t* data, uint32_t length, uint8_t) {
    BlobStream& s = blob->stream;
    if (length > 0xFFFFFFFFu - s.size) return ERR_BAD_ARGUMENT;
    while (length) {
        // A full buffer becomes a segment only when more data follows, so the
        // last segment (with the trailer) always holds data when there is any.
        if (s.dataLength == BLOB_DATA_SIZE) {
            if (ErrorCode e = blob_segment_write(blob, false)) return e;
            s.dataStart += s.dataLength;
            s.dataLength = 0;
        }
        uint32_t n = BLOB_DATA_SIZE - s.dataLength;
        if (n > length) n = length;
        std::memcpy(s.data + s.dataLength, data, n);
        s.dataLength += n;
        s.size += n;
        data += n;
        length -= n;
    }
    return 0;
}

ErrorCode blob_segment_write(BlobRec* blob, bool last) {
    BlobStream& s = blob->stream;
    uint8_t items[ITEM_HEADER_LENGTH + ITEM_TRAILER_LENGTH] = {};
    uint32_t n = 0;
    if (s.segments == 0) {
        uint8_t* h = items;
        h[0] = ITEM_HEADER;
        h[1] = ITEM_HEADER_LENGTH;
        le_put16(h + 2, blob->options);
        std::memcpy(h + 4, blob->identity, 8);
        std::memcpy(h + 12, s.key, 4);
        n += ITEM_HEADER_LENGTH;
    }
    if (last) {
        uint8_t* t = items + n;
        t[0] = ITEM_TRAILER;
        t[1] = ITEM_TRAILER_LENGTH;
        le_put16(t + 2, blob->options);
        le_put32(t + 4, s.size);
        le_put32(t + 8, s.segments + 1);
        std::memcpy(t + 12, blob->identity, 8);
        n += ITEM_TRAILER_LENGTH;
    }
    uint32_t total = 0;
    if (ErrorCode e = blob_segment_encode(blob, items, n, &total)) return e;
    if (ErrorCode e = blob_sink(blob, s.segment, total)) return e;
    ++s.segments;
    s.streamLength += total;
    return 0;
}

ErrorCode blob_segment_read(BlobRec* blob, uint32_t offset) {
    BlobStream& s = blob->stream;
    s.loaded = false;
    uint32_t total = 0, raw = 0;
    if (ErrorCode e = blob_source(blob, offset, SEG_HEADER, s.segment)) return e;
    if (!blob_segment_header(s.segment, &total, &raw)) return ERR_BLOB_CORRUPT;
    if (ErrorCode e = blob_source(blob, offset, total, s.segment)) return e;
    if (ErrorCode e = blob_segment_decode(blob, s.segment, total)) return e;
    s.loaded = true;
    s.segOffset = offset;
    s.segTotal = total;
    return 0;
}

ErrorCode blob_seek_segment(BlobRec* blob, uint32_t target) {
    BlobStream& s = blob->stream;
    if (target >= s.size) return 0;
    uint32_t off = 0, total = 0, start = 0, raw = 0;
    uint8_t h[SEG_HEADER];
    if (s.loaded) {
        off = s.segOffset;
        total = s.segTotal;
        start = s.dataStart;
        raw = s.dataLength;
    } else {
        if (ErrorCode e = blob_source(blob, 0, SEG_HEADER, h)) return e;
        if (!blob_segment_header(h, &total, &raw)) return ERR_BLOB_CORRUPT;
    }
    // Walk by the headers alone: forwards with the total lengths, backwards
    // with the trailing copies of them; the raw lengths add up to offsets.
    while (!(target >= start && target - start < raw)) {
        if (target >= start + raw) {
            off += total;
            start += raw;
            if (ErrorCode e = blob_source(blob, off, SEG_HEADER, h)) return e;
            if (!blob_segment_header(h, &total, &raw)) return ERR_BLOB_CORRUPT;
        } else {
            uint8_t back[2];
            if (off < 2) return ERR_BLOB_CORRUPT;
            if (ErrorCode e = blob_source(blob, off - 2, 2, back)) return e;
            uint32_t previous = le_get16(back);
            if (previous > off) return ERR_BLOB_CORRUPT;
            off -= previous;
            if (ErrorCode e = blob_source(blob, off, SEG_HEADER, h)) return e;
            if (!blob_segment_header(h, &total, &raw) || total != previous || raw > start)
                return ERR_BLOB_CORRUPT;
            start -= raw;
        }
    }
    if (s.loaded && off == s.segOffset) return 0;
    if (ErrorCode e = blob_segment_read(blob, off)) return e;
    s.dataStart = start;
    return 0;
}

ErrorCode blob_sink(BlobRec* blob, const uint8_t* bytes, uint32_t length) {
    if (length <= blob->memoryCapacity - blob->memoryLength) {
        // The room is taken as the stream grows: most streams kept in memory
        // are far smaller than the area's threshold.
        const uint32_t need = blob->memoryLength + length;
        if (need > mem_size(blob->memory)) {
            uint32_t size = std::max(need, uint32_t(std::min<size_t>(
                                               blob->memoryCapacity, 2 * mem_size(blob->memory))));
            auto* m = static_cast<uint8_t*>(mem_realloc(blob->memory, size));
            if (!m) return ERR_POOL_MEMORY;
            blob->memory = m;
        }
        std::memcpy(blob->memory + blob->memoryLength, bytes, length);
        blob->memoryLength += length;
        return 0;
    }
    if (!file_is_open(&blob->file)) {
        // The stream outgrew memory: it moves to a file of its own.
        if (ErrorCode e = blob_file_make(blob)) return e;
        for (uint32_t done = 0; done < blob->memoryLength;) {
            uint32_t n = blob->memoryLength - done;
            if (n > 0x8000) n = 0x8000;
            if (ErrorCode e =
                    file_write(&blob->file, 1, 0, uint16_t(n), blob->memory + done, nullptr))
                return e;
            done += n;
        }
        mem_free(blob->memory);
        blob->memoryLength = blob->memoryCapacity = 0;
    }
    return file_write(&blob->file, 1, 0, uint16_t(length), bytes, nullptr);
}

ErrorCode blob_source(BlobRec* blob, uint32_t offset, uint32_t length, uint8_t* out) {
    BlobStream& s = blob->stream;
    if (offset > s.streamLength || length > s.streamLength - offset) return ERR_BLOB_READ;
    if (!file_is_open(&blob->file)) {
        if (!blob->memory) return ERR_BLOB_NO_STREAM;
        std::memcpy(out, blob->memory + offset, length);
        return 0;
    }
    ErrorCode e = file_read(&blob->file, int32_t(offset), uint16_t(length), out, nullptr);
    return e == ERR_IO_END_OF_FILE ? ERR_BLOB_READ : e;
}
