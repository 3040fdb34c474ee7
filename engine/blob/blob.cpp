// The blob interface operations: create, write, to and from a node, read,
// seek, information and close.
#include <algorithm>
#include <cstring>
#include <new>

#include "blob/area.h"
#include "blob/stream.h"
#include "core/heap.h"
#include "core/seams.h"
#include "platform/byteorder.h"

namespace {

// Bytes a blob with neither an area nor a caller's path may hold in memory; a blob of an area
// takes the area's threshold.
constexpr uint32_t kDefaultThreshold = 1024;
// Constants mixed into a new blob's key and identity.
constexpr uint32_t kKeyMix = 0x5EB10B5A;
constexpr uint32_t kIdentityMix = 0xA53C96E1;
constexpr uint16_t kDateMix = 0x5A5A;
constexpr uint16_t kTimeMix = 0xC3C3;
// Added to the size for BLOB_INFO_SIZE_ITEMS when the blob comes from blob_create: 1000 bytes
// report 1044. A blob taken from a node reports 0.
constexpr uint32_t kItemsOverhead = 44;

// The self pointer set here is the mark valid() looks for.
BlobRec* blob_alloc() {
    void* m = mem_alloc(sizeof(BlobRec));
    if (!m) return nullptr;
    auto* b = new (m) BlobRec{};
    b->self = b;
    return b;
}

bool valid(const BlobRec* b) {
    return b && b->self == b;
}

// Clears self before the record is released. The file may already be closed (blob_close does that
// first) or never opened. No destructor runs, so BlobRec must not gain members that need one.
void blob_free(BlobRec* b) {
    file_close(&b->file);
    blob_stream_free(b);
    mem_free(b->memory);
    b->self = nullptr;
    mem_free(b);
}

uint16_t stream_flags(uint16_t options) {
    uint16_t f = 0;
    if (options & BLOB_OPT_COMPRESS) f |= SEG_COMPRESSED;
    if (options & BLOB_OPT_SCRAMBLE) f |= SEG_SCRAMBLED;
    if (options & BLOB_OPT_CHECKSUM) f |= SEG_CHECKSUM;
    return f;
}

// Identity and key of a new blob from two draws of the environment's
// generator and the local time.
void make_identity(BlobRec* b, RandomState* random) {
    // k1 becomes the lower half of the key, k2 the upper half and, mixed, the start of the
    // identity. References carry the identity and the upper half, not k1.
    uint32_t k1 = uint32_t(random_next(random)) ^ kKeyMix;
    uint32_t k2 = uint32_t(random_next(random));
    SYSTEMTIME st{};
    time_now(nullptr, &st);
    // Seven bits of years since 1980, four of month, five of day: 15 March 2024 gives 44 << 9 \| 3
    // << 5 \| 15 = 22639.
    uint16_t date =
        uint16_t((((st.wYear - 1980) & 0x7F) << 9) | ((st.wMonth & 15) << 5) | (st.wDay & 31));
    // Seconds are halved to fit five bits: 13:45:30 gives 13 << 11 \| 45 << 5 \| 15 = 28079.
    uint16_t time =
        uint16_t(((st.wHour & 31) << 11) | ((st.wMinute & 63) << 5) | ((st.wSecond / 2) & 31));
    le_put32(b->identity, k2 ^ kIdentityMix);
    le_put16(b->identity + 4, uint16_t(date ^ kDateMix));
    le_put16(b->identity + 6, uint16_t(time ^ kTimeMix));
    le_put32(b->stream.key, k1);
    le_put32(b->stream.key + 4, k2);
}

// Ends the writing; a second call does nothing, so blob_to_node can be repeated. Whether a file is
// open is asked after the last segment is written, so the kind tells where the stream ended up:
// without a file the blob becomes inline.
ErrorCode finish(BlobRec* b) {
    if (b->state & BLOB_FINISHED) return 0;
    if (ErrorCode e = blob_segment_write(b, true)) return e;
    b->state |= BLOB_FINISHED;
    if (file_is_open(&b->file)) {
        ErrorCode e = file_flush(&b->file);
        // The file is closed even when the flush failed, so the handle is not left open; the
        // flush's error is the one reported.
        ErrorCode c = file_close(&b->file);
        if (e || c) return e ? e : c;
    } else {
        b->kind = REF_INLINE;
        b->infoFlags |= 0x01;
    }
    return 0;
}

// Must agree byte for byte with what reference_build writes: an area file's name counts its
// terminator (12 characters take 13 bytes), a caller's path does not.
uint32_t reference_length(const BlobRec* b) {
    switch (b->kind) {
    case REF_INLINE:
        return REF_FIXED + b->memoryLength;
    case REF_AREA_FILE:
        return REF_NAME + uint32_t(std::strlen(b->name)) + 1;
    default:
        return REF_PATH + uint32_t(std::strlen(b->path));
    }
}

void reference_build(const BlobRec* b, uint8_t* r) {
    std::memset(r, 0, REF_FIXED);
    r[0] = REF_FIXED;
    r[REF_KIND] = b->kind;
    le_put16(r + REF_OPTIONS, b->options);
    le_put16(r + REF_VALUE, b->value);
    le_put32(r + REF_SIZE, b->stream.size);
    le_put32(r + REF_STORED, b->kind == REF_INLINE ? b->memoryLength : b->stream.streamLength);
    std::memcpy(r + REF_IDENTITY, b->identity, 8);
    std::memcpy(r + REF_KEY_HIGH, b->stream.key + 4, 4);
    if (b->kind == REF_INLINE) {
        if (b->memoryLength) std::memcpy(r + REF_FIXED, b->memory, b->memoryLength);
    } else if (b->kind == REF_AREA_FILE) {
        size_t n = std::strlen(b->name);
        // The first memset covers just REF_FIXED bytes; without this one, gaps between the fields
        // below would keep whatever the new node value held.
        std::memset(r + REF_CONTAINER, 0, REF_NAME - REF_CONTAINER);
        le_put32(r + REF_CONTAINER, b->storeContainer);
        le_put16(r + REF_AREA, b->area);
        le_put16(r + REF_SUBDIR, b->subdir);
        r[REF_NAME_LENGTH - 1] = 1;
        r[REF_NAME_LENGTH] = uint8_t(n + 1);
        std::memcpy(r + REF_NAME, b->name, n + 1);
    } else {
        size_t n = std::strlen(b->path);
        r[REF_PATH_LENGTH - 1] = 1;
        r[REF_PATH_LENGTH] = uint8_t(n);
        std::memcpy(r + REF_PATH, b->path, n);
    }
}

} // namespace

// Expects a fresh record, as an inline stream's memory is allocated over b->memory. On an error b
// may be partly filled; the caller still has to free it.
ErrorCode blob_reference_parse(BlobRec* b, const uint8_t* r, uint32_t length) {
    if (length < REF_FIXED || r[0] != REF_FIXED) return ERR_BLOB_CORRUPT;
    b->kind = r[REF_KIND];
    b->options = le_get16(r + REF_OPTIONS);
    b->value = le_get16(r + REF_VALUE);
    b->stream.size = le_get32(r + REF_SIZE);
    uint32_t stored = le_get32(r + REF_STORED);
    std::memcpy(b->identity, r + REF_IDENTITY, 8);
    std::memcpy(b->stream.key + 4, r + REF_KEY_HIGH, 4);
    b->infoFlags = 0;
    if (b->kind == REF_INLINE) {
        // The stream must fill the rest of the value exactly: a reference of REF_FIXED + 100 bytes
        // has to say 100.
        if (stored != length - REF_FIXED) return ERR_BLOB_CORRUPT;
        b->infoFlags |= 0x01;
        b->memoryLength = b->memoryCapacity = stored;
        b->stream.streamLength = stored;
        if (!stored) return 0;
        b->memory = static_cast<uint8_t*>(mem_alloc(stored));
        if (!b->memory) return ERR_POOL_MEMORY;
        std::memcpy(b->memory, r + REF_FIXED, stored);
        return 0;
    }
    if (b->kind == REF_AREA_FILE) {
        if (length < REF_NAME) return ERR_BLOB_CORRUPT;
        uint32_t n = r[REF_NAME_LENGTH];
        // n counts the terminator, which must be the last byte so that later string calls stop
        // inside the name. A lone terminator (n = 1) passes here; blob_area_file_path checks the
        // name itself.
        if (n == 0 || n > PATH_BUFFER || REF_NAME + n > length || r[REF_NAME + n - 1] != 0)
            return ERR_BLOB_CORRUPT;
        b->storeContainer = le_get32(r + REF_CONTAINER);
        b->area = le_get16(r + REF_AREA);
        b->subdir = le_get16(r + REF_SUBDIR);
        std::memcpy(b->name, r + REF_NAME, n);
        return 0;
    }
    if (b->kind == REF_CALLER_FILE) {
        if (length < REF_PATH) return ERR_BLOB_CORRUPT;
        uint32_t n = r[REF_PATH_LENGTH];
        if (n == 0 || n > PATH_MAX_CHARS || REF_PATH + n > length) return ERR_BLOB_CORRUPT;
        std::memcpy(b->path, r + REF_PATH, n);
        b->path[n] = 0;
        return 0;
    }
    return ERR_BLOB_CORRUPT;
}

namespace {

// Settings and identity are taken inside a frame, which is left before the stream or a file is
// opened. A caller's path gets its file at once; other blobs start in memory.
ErrorCode create(BlobRec* b, uint16_t area, const char* path, uint32_t flags) {
    CallFrame frame;
    ErrorCode e = call_enter(b->db, b->storeContainer, NEED_NONE, 0, 0, nullptr, &frame);
    if (!e) e = seam_dict_bind(&frame);
    if (!e && !path && area) {
        const AreaDef* def = nullptr;
        e = dict_area_find(&frame, area, &def);
        if (!e) {
            b->options = def->options;
            b->threshold = def->threshold;
            b->subdirCount = def->subdirCount;
        }
    }
    if (!e) make_identity(b, &frame.env->random);
    // Runs even when call_enter or a later step failed, and may change e, so the error is tested
    // after it.
    call_exit(&frame, &e);
    if (e) return e;

    if (path) {
        if (std::strlen(path) > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
        std::strcpy(b->path, path);
        b->kind = REF_CALLER_FILE;
        // With a path no area is looked up: the low four bits of the flags serve as the options.
        b->options = uint16_t(flags & 0x0F);
    } else {
        b->kind = REF_INLINE;
        if (!area) b->threshold = kDefaultThreshold;
    }
    // Raw wins over compress and scramble but leaves checksum. This has to come before
    // stream_flags, and the reduced options are also what the reference records.
    if (b->options & BLOB_OPT_RAW) b->options &= uint16_t(~(BLOB_OPT_COMPRESS | BLOB_OPT_SCRAMBLE));
    b->stream.flags = stream_flags(b->options);
    if (flags & BLOB_CREATE_CHAIN) b->stream.flags |= SEG_CHAINED;
    if ((e = blob_stream_open(b))) return e;
    if (path) return blob_file_make(b);
    // A stream kept in memory ends up inside a node value (at most 65535 bytes).
    if (b->threshold > 0xFFFF - REF_FIXED) b->threshold = 0xFFFF - REF_FIXED;
    // Room the stream may take in memory; blob_sink allocates it as it fills.
    if (!(flags & BLOB_CREATE_NO_MEMORY)) b->memoryCapacity = b->threshold;
    return 0;
}

} // namespace

extern "C" {

ErrorCode blob_create(DbHandle db, uint32_t storeContainer, uint16_t area, const char* path,
                      uint16_t value, uint32_t flags, BlobHandle* out) {
    if (!out) return ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!db) return ERR_BAD_ARGUMENT;
    BlobRec* b = blob_alloc();
    if (!b) return ERR_POOL_MEMORY;
    b->db = db;
    b->storeContainer = storeContainer;
    b->area = path ? 0 : area;
    b->value = value;
    b->state = BLOB_WRITING;
    b->infoFlags = 0x02;
    if (ErrorCode e = create(b, area, path, flags)) {
        // An open file at this point was opened by this call, so it is removed. If the failure
        // came before the open, the file at the caller's path is left alone.
        if (file_is_open(&b->file)) {
            file_close(&b->file);
            file_delete(b->path);
        }
        blob_free(b);
        return e;
    }
    *out = b;
    return 0;
}

// Zero bytes with null data is accepted. Once blob_to_node has finished the blob, further writes
// get ERR_READ_ONLY, as they do on a blob taken from a node.
ErrorCode blob_write(BlobHandle blob, const void* data, uint32_t length) {
    if (!valid(blob) || (length && !data)) return ERR_BAD_ARGUMENT;
    if (!(blob->state & BLOB_WRITING) || (blob->state & BLOB_FINISHED)) return ERR_READ_ONLY;
    return blob_stream_write(blob, static_cast<const uint8_t*>(data), length, 0);
}

// Finishes a blob still being written, then stores its reference as the node's value, whose length
// has 16 bits. BLOB_REFERENCED is set last: until then blob_close treats an area file as an orphan
// and deletes it.
ErrorCode blob_to_node(BlobHandle blob, NodePool* pool, Node* node) {
    if (!valid(blob) || !node || !pool) return ERR_BAD_ARGUMENT;
    if (blob->state & BLOB_WRITING)
        if (ErrorCode e = finish(blob)) return e;
    uint32_t length = reference_length(blob);
    if (length > 0xFFFF) return ERR_POOL_MEMORY;
    auto* r = static_cast<uint8_t*>(node_alloc_value(pool, node, NODE_BLOB, uint16_t(length)));
    if (!r) return ERR_POOL_MEMORY;
    reference_build(blob, r);
    blob->state |= BLOB_REFERENCED;
    return 0;
}

ErrorCode blob_from_node(DbHandle db, Node* node, int32_t, BlobHandle* out, uint16_t* value,
                         uint32_t* size) {
    if (!out) return ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!node) return ERR_BAD_ARGUMENT;
    if ((node->type & NODE_TYPE_MASK) != NODE_BLOB) return ERR_WRONG_TYPE;
    const auto* r = static_cast<const uint8_t*>(node_value_ptr(node));
    BlobRec* b = blob_alloc();
    if (!b) return ERR_POOL_MEMORY;
    b->db = db;
    ErrorCode e = r ? blob_reference_parse(b, r, node->length) : ERR_BLOB_CORRUPT;
    // An area file's directory is found through the database; inline blobs and caller's files can
    // be read without one.
    if (!e && b->kind == REF_AREA_FILE && !db) e = ERR_BAD_ARGUMENT;
    if (!e && b->kind != REF_INLINE) e = blob_file_open(b);
    if (!e) e = blob_stream_open(b);
    // The first segment carries the header item: the file must be this blob's.
    if (!e) e = blob_seek_segment(b, 0);
    // An empty blob has its first segment read as well, so it too gets the header check.
    if (!e && b->stream.size == 0) e = blob_segment_read(b, 0);
    if (e) {
        blob_free(b);
        return e;
    }
    if (value) *value = b->value;
    if (size) *size = b->stream.size;
    *out = b;
    return 0;
}

// No buffer size is passed: out needs four bytes for the sizes, two for value and area, and room
// for the whole string for name and path.
ErrorCode blob_get_info(BlobHandle blob, uint16_t item, void* out) {
    if (!valid(blob) || !out) return ERR_BAD_ARGUMENT;
    const BlobStream& s = blob->stream;
    switch (item) {
    case BLOB_INFO_SIZE:
        le_put32(static_cast<uint8_t*>(out), s.size);
        return 0;
    case BLOB_INFO_STORED:
        le_put32(static_cast<uint8_t*>(out),
                 blob->kind == REF_INLINE ? blob->memoryLength : s.streamLength);
        return 0;
    case BLOB_INFO_SIZE_ITEMS:
        le_put32(static_cast<uint8_t*>(out),
                 (blob->infoFlags & 0x02) ? s.size + kItemsOverhead : 0);
        return 0;
    case BLOB_INFO_VALUE:
        le_put16(static_cast<uint8_t*>(out), blob->value);
        return 0;
    case BLOB_INFO_AREA:
        le_put16(static_cast<uint8_t*>(out), blob->area);
        return 0;
    case BLOB_INFO_FILE_NAME:
    case BLOB_INFO_PATH:
        if ((blob->infoFlags & 0x01) || !blob->path[0]) return ERR_NOT_FOUND;
        if (item == BLOB_INFO_PATH) {
            std::strcpy(static_cast<char*>(out), blob->path);
            return 0;
        }
        return path_file_name(blob->path, static_cast<char*>(out));
    default:
        return ERR_BAD_ARGUMENT;
    }
}

// Reaching the end is not an error: the call returns 0 with a smaller *read. When a segment fails,
// *read tells how many bytes were copied before it, and the position stands after them.
ErrorCode blob_read(BlobHandle blob, void* buffer, uint32_t length, uint32_t* read) {
    if (read) *read = 0;
    if (!valid(blob) || (length && !buffer)) return ERR_BAD_ARGUMENT;
    if (blob->state & BLOB_WRITING) return ERR_BLOB_NO_STREAM;
    BlobStream& s = blob->stream;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length && s.position < s.size) {
        // Loads a segment when the position is outside the current one: with dataStart 4096 and
        // dataLength 4096, position 8192 gives 4096 >= 4096 and moves on.
        if (!s.loaded || s.position < s.dataStart || s.position - s.dataStart >= s.dataLength) {
            if (ErrorCode e = blob_seek_segment(blob, s.position)) {
                if (read) *read = done;
                return e;
            }
        }
        // A damaged stream may hold more than the reference says: the size rules.
        uint32_t n = std::min(s.dataStart + s.dataLength, s.size) - s.position;
        if (n > length - done) n = length - done;
        std::memcpy(out + done, s.data + (s.position - s.dataStart), n);
        done += n;
        s.position += n;
    }
    if (read) *read = done;
    return 0;
}

// Targets outside the blob are clamped, not refused. Comparing the offset with the room left
// avoids overflow: size 100, position 70, forward 50 gives 50 > 30, so the target is 100.
// BLOB_SEEK_END counts back from the end.
ErrorCode blob_seek(BlobHandle blob, uint32_t offset, uint16_t origin, uint32_t* position) {
    if (!valid(blob)) return ERR_BAD_ARGUMENT;
    if (blob->state & BLOB_WRITING) return ERR_BLOB_NO_STREAM;
    BlobStream& s = blob->stream;
    uint32_t target;
    switch (origin) {
    case BLOB_SEEK_SET:
        target = offset;
        break;
    case BLOB_SEEK_FORWARD:
        target = offset > s.size - s.position ? s.size : s.position + offset;
        break;
    case BLOB_SEEK_BACK:
        target = offset > s.position ? 0 : s.position - offset;
        break;
    case BLOB_SEEK_END:
        target = offset > s.size ? 0 : s.size - offset;
        break;
    default:
        return ERR_BAD_ARGUMENT;
    }
    if (target > s.size) target = s.size;
    // The position changes after the segment is loaded, so a failed seek leaves it where it was.
    if (ErrorCode e = blob_seek_segment(blob, target)) return e;
    s.position = target;
    if (position) *position = target;
    return 0;
}

ErrorCode blob_close(BlobHandle* blob) {
    if (!blob || !valid(*blob)) return ERR_BAD_ARGUMENT;
    BlobRec* b = *blob;
    // A blob written but never put into a node cannot be referenced: its file
    // would only be an orphan.
    bool orphan = (b->state & BLOB_WRITING) && !(b->state & BLOB_REFERENCED) &&
                  b->kind == REF_AREA_FILE && b->path[0];
    // Closed before the delete, since an open file may refuse to go; blob_free's own close then
    // finds it closed.
    file_close(&b->file);
    if (orphan) file_delete(b->path);
    blob_free(b);
    *blob = nullptr;
    return 0;
}

} // extern "C"
