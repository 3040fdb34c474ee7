// db_create: writing a new database file.
#include <cstring>

#include "platform/byteorder.h"
#include "core/heap.h"
#include "core/seams.h"
#include "engine/db.h"
#include "file/block.h"
#include "file/dbfile.h"
#include "file/header.h"

namespace {

// Create new (never over an existing file), read and write, shared.
constexpr uint32_t kCreateFlags =
    FILE_SHARE_ALL | FILE_ENGINE | FILE_CREATE_NEW | FILE_TRUNCATE | FILE_CREATE | FILE_READ_WRITE;

ErrorCode write_at(FileHandle* fh, uint32_t offset, uint32_t length, const void* data) {
    uint16_t written = 0;
    return file_write(fh, 0, offset, uint16_t(length), data, &written);
}

// The header block, the first two blocks, zeroed blocks up to the log area,
// and the log area itself.
ErrorCode write_new_file(FileHandle* fh, const DbParams& p, uint32_t endOfFile,
                         const uint8_t* header) {
    if (ErrorCode e = write_at(fh, 0, HEADER_BLOCK_SIZE, header)) return e;

    const uint32_t b = p.create.blockSize;
    auto* block = static_cast<uint8_t*>(mem_alloc_zero(b));
    if (!block) return ERR_MEMORY;
    ErrorCode e = 0;
    const struct {
        uint32_t address;
        uint8_t kind;
    } firsts[2] = {{p.firstBlock, BLOCK_KIND_LOGICAL_FILE}, {p.secondBlock, BLOCK_KIND_DICTIONARY}};
    for (const auto& f : firsts) {
        std::memset(block, 0, b);
        le_put32(block + BLOCK_ADDRESS, f.address);
        le_put32(block + BLOCK_PREVIOUS, BLOCK_NONE);
        le_put32(block + BLOCK_NEXT, BLOCK_NONE);
        block[BLOCK_KIND] = f.kind;
        le_put16(block + BLOCK_END, BLOCK_HEADER_SIZE);
        // Written in full, so the whole data part is enciphered.
        if (p.passwordVersion) e = block_scramble(block, b, p.blockKey, true);
        if (e) break;
        block_checksum_set(block, b);
        if ((e = write_at(fh, f.address, b, block))) break;
    }
    for (uint32_t at = 2 * b + HEADER_BLOCK_SIZE; !e && at < p.logAreaOffset; at += b) {
        std::memset(block, 0, b);
        le_put32(block + BLOCK_ADDRESS, at);
        e = write_at(fh, at, b, block);
    }
    if (!e) std::memset(block, 0, b);
    for (uint32_t at = p.logAreaOffset; !e && p.logAreaOffset && at < endOfFile; at += b)
        e = write_at(fh, at, b, block);
    mem_free(block);
    if (!e) e = file_flush(fh);
    return e;
}

ErrorCode create_main(CallFrame* frame, const char* path, const char* password, uint8_t flags,
                      const char* dictionaryFile, const char* dictionaryText,
                      const CreateParams* params, DbHandle* out) {
    if (!path || !*path) return ERR_NO_PATH;
    if (std::strlen(path) > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    if (file_name_reserved(path)) return ERR_BAD_FILE_NAME;
    if (!out) return ERR_BAD_ARGUMENT;
    const bool exclusive = flags & DB_CREATE_EXCLUSIVE;

    DbParams p;
    uint32_t endOfFile = 0;
    if (ErrorCode e = params_prepare(params, password, &p, &endOfFile)) return e;

    DbHandleRec* db = handle_new(frame->env);
    if (!db) return ERR_MEMORY;
    SharedDb* s = nullptr;
    ErrorCode e = registry_lock(frame);
    if (!e) {
        registry_tidy(frame->registry, 0);
        // A state left from an earlier file of this path goes, unless in use.
        if (shared_find(frame->registry, path, &s) == 0) e = shared_remove(frame->registry, s);
        if (!e) {
            s = shared_create(frame, path, 0, nullptr, exclusive ? 1 : 0);
            if (!s) e = ERR_MEMORY;
        }
        if (!e) {
            s->params = p;
            shared_link(db, s);
        }
        registry_unlock(frame);
    }
    bool created = false;
    if (!e) e = db_release_file(frame, db);
    if (!e) e = file_open(path, kCreateFlags, &db->file, 0);
    if (!e) {
        created = true;
        db->flags |= DB_FILE_OPEN | (exclusive ? DB_EXCLUSIVE : 0);
        ++frame->env->filesOpen;
        if (p.create.blockSize > frame->env->cache.largestBlock) e = 0xC010;
    }
    uint8_t header[HEADER_BLOCK_SIZE];
    header_build(p, endOfFile, header);
    if (!e) e = write_new_file(&db->file, p, endOfFile, header);
    if (!e) {
        // Only now does the file say which version it is: until here another
        // process opening it sees "0.00" and waits.
        e = write_at(&db->file, HDR_VERSION, 4, version_text(p.create.version));
        if (!e) e = file_flush(&db->file);
    }
    if (!e) {
        db_file_close(db);
        db->flags |= DB_CLIENT;
        e = db_file_open(frame, db, path);
    }
    if (e) {
        // Only a file this call made is removed.
        db_file_close(db);
        if (created) file_delete(path);
        open_undo(frame, db, true, e);
        return e;
    }
    std::memcpy(s->logHeader, header + p.logHeaderOffset, LOG_HEADER_SIZE);
    shared_flags_from_params(s);
    db->endOfFile = endOfFile;
    // The file is made inside its first update transaction, which builds the
    // initial dictionary: a failure there leaves no file behind.
    frame->db = db;
    frame->shared = s;
    e = seam_trans_start_implicit(frame, TRANS_UPDATE, 0);
    if (!e) {
        e = seam_dict_build_initial(frame, dictionaryFile, dictionaryText);
        if (!e) e = seam_trans_commit_implicit(frame);
        else seam_trans_abort_implicit(frame);
    }
    frame->db = nullptr;
    frame->shared = nullptr;
    if (e) {
        db_file_close(db);
        file_delete(path);
        open_undo(frame, db, true, e);
        return e;
    }
    registry_lock(frame);
    shared_wake(s, 0);
    registry_unlock(frame);
    *out = db;
    return 0;
}

} // namespace

extern "C" ErrorCode db_create(DbEnvHandle env, const char* path, const char* password,
                               uint8_t flags, const char* dictionaryFile,
                               const char* dictionaryText, const CreateParams* params,
                               DbHandle* out) {
    if (out) *out = nullptr;
    CallFrame frame;
    ErrorCode r = call_enter_env(env, &frame);
    if (!r)
        r = create_main(&frame, path, password, flags, dictionaryFile, dictionaryText, params, out);
    call_exit(&frame, &r);
    return r;
}
