// db_check: a read-only consistency check of a database file, for the
// database tool. It reads the file directly (never through the cache), so
// that what it reports is what the file holds.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/env.h"
#include "engine/trans.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "index/btree.h"
#include "platform/byteorder.h"
#include "record/record.h"

namespace {

// Runs the block-level checks and counts what they find. All of them share buf, so a pointer into
// it is good only until the next read, and b and the size of buf must be set before the first one.
// A finding is counted even when no report callback was given.
struct Checker {
    DbHandleRec* db;
    CheckReport report;
    void* context;
    uint32_t problems = 0;
    uint32_t b = 0;
    std::vector<uint8_t> buf;

    void problem(const std::string& text) {
        ++problems;
        if (report) report(text.c_str(), context);
    }
    static std::string at(uint32_t address) { return "block " + std::to_string(address) + ": "; }

    // The block as stored (deciphered); false when it cannot be read whole.
    bool read(uint32_t address) {
        // Copies the bytes as file_read returns them and calls no cipher; check_logical_files does
        // that for itself.
        uint16_t got = 0;
        ErrorCode e = file_read(&db->file, int32_t(address), uint16_t(b), buf.data(), &got);
        // A block cut off by the end of the file still counts as read if its header is whole. The
        // rest is zeroed so that bytes of the block read before do not show through: with
        // 4096-byte blocks and 1000 bytes read, 3096 are cleared.
        if ((e && e != ERR_IO_END_OF_FILE) || got < BLOCK_HEADER_SIZE) return false;
        if (got < b) std::memset(buf.data() + got, 0, b - got);
        return true;
    }

    // Steps through the file one block at a time up to the header's end of file, and goes on after
    // a finding so that one run lists them all. skip holds the start addresses of log extensions,
    // whose contents are not blocks.
    void check_blocks(const uint8_t* lh, uint32_t endOfFile, const std::set<uint32_t>& skip) {
        const DbParams& p = db->shared->params;
        for (uint32_t a = HEADER_BLOCK_SIZE; a < endOfFile; a += b) {
            if (p.logAreaOffset && a >= p.logAreaOffset && a < p.logAreaOffset + p.logAreaSize)
                continue;
            if (skip.count(a)) {
                // The loop adds b once more, so together they pass the whole extension: with an
                // extension of 16384 and blocks of 4096, 12288 here and 4096 there.
                a += p.logExtensionSize - b;
                continue;
            }
            // Blocks between the first two and the log area are filler.
            if (p.logAreaOffset && a >= p.secondBlock + b && a < p.logAreaOffset) continue;
            if (!read(a)) {
                problem(at(a) + "missing (the file ends before it)");
                continue;
            }
            const uint8_t* blk = buf.data();
            // The low byte of this field is not part of the address and is masked off.
            if ((le_get32(blk) & ~0xFFu) != a)
                problem(at(a) + "carries address " + std::to_string(le_get32(blk) & ~0xFFu));
            // The checksum is tried only when this value is in range, so a bad end is reported
            // once and not also as a wrong checksum.
            uint16_t end = le_get16(blk + BLOCK_END);
            if (end < BLOCK_HEADER_SIZE || end > b)
                problem(at(a) + "end of used bytes " + std::to_string(end) + " out of range");
            else if (!block_checksum_ok(blk, b))
                problem(at(a) + "checksum wrong");
            uint8_t kind = blk[BLOCK_KIND] & 0x0F;
            if (kind != 0 && kind != 1 && kind != 2 && kind != 4 && kind != 5)
                problem(at(a) + "unknown kind " + std::to_string(kind));
            if (le_get32(blk + BLOCK_TRANS) > le_get32(lh + LOG_TRANS_NUMBER))
                problem(at(a) + "written by a transaction newer than the header's");
        }
        (void)lh;
    }

    // Follows the list from its head and compares the count and the markers with the log header. A
    // chain that leaves the file, loops or cannot be read ends the check at once, since the totals
    // would mean nothing.
    void check_free_list(const uint8_t* lh, uint32_t endOfFile) {
        const uint32_t count = le_get32(lh + LOG_FREE_COUNT),
                       lastMarker = le_get32(lh + LOG_LAST_MARKER);
        const uint8_t since = lh[LOG_SINCE_MARKER];
        std::set<uint32_t> seen;
        uint32_t n = 0, beforeMarker = 0, newestMarker = BLOCK_NONE;
        std::vector<std::pair<uint32_t, uint32_t>> markers; // address, older named in it
        std::vector<uint32_t> previous;
        for (uint32_t a = le_get32(lh + LOG_FREE_HEAD); a != BLOCK_NONE;) {
            // Tested before the read: an address must lie on a block boundary counted from
            // HEADER_BLOCK_SIZE and below the end of file.
            if (a < HEADER_BLOCK_SIZE || (a - HEADER_BLOCK_SIZE) % b || a >= endOfFile) {
                problem("free list: " + std::to_string(a) + " is not a block of the file");
                return;
            }
            if (!seen.insert(a).second) {
                problem("free list: loops at block " + std::to_string(a));
                return;
            }
            if (!read(a)) {
                problem("free list: block " + std::to_string(a) + " missing");
                return;
            }
            const uint8_t* blk = buf.data();
            if ((blk[BLOCK_KIND] & 0x0F) != 0) problem("free list: " + at(a) + "is not free");
            ++n;
            // A nonzero previous field is what makes a free block a marker; plain free blocks have
            // 0 there.
            uint32_t prev = le_get32(blk + BLOCK_PREVIOUS);
            if (prev != 0) {
                // A marker keeps the address of the next older marker in three bytes, with the low
                // byte taken as 0: bytes 00, 12, 34 (hex) give 0x00123400.
                uint32_t older = (uint32_t(blk[BLOCK_LEVEL]) << 24) |
                                 (uint32_t(blk[BLOCK_OWNER]) << 16) |
                                 (uint32_t(blk[BLOCK_OWNER + 1]) << 8);
                markers.emplace_back(a, older);
                previous.push_back(prev);
                // The walk meets the newest marker first. n has already counted it, so a marker at
                // the very head gives beforeMarker 1.
                if (newestMarker == BLOCK_NONE) {
                    newestMarker = a;
                    beforeMarker = n;
                }
            }
            a = le_get32(blk + BLOCK_NEXT);
        }
        if (n != count)
            problem("free list: " + std::to_string(n) + " blocks, header says " +
                    std::to_string(count));
        if (newestMarker != lastMarker)
            problem("free list: newest marker " + std::to_string(newestMarker) + ", header says " +
                    std::to_string(lastMarker));
        // With no marker in the list the header's count is not compared.
        if (newestMarker != BLOCK_NONE && beforeMarker != since)
            problem("free list: " + std::to_string(beforeMarker) +
                    " blocks up to the newest marker, header says " + std::to_string(since));
        // Markers are linked both ways. For markers A then B in list order, A must have BLOCK_NONE
        // as previous and B as older, while B must have A as previous and 0xFFFFFF00 as older, the
        // value that ends the chain.
        for (size_t i = 0; i < markers.size(); ++i) {
            uint32_t expectPrev = i == 0 ? BLOCK_NONE : markers[i - 1].first;
            uint32_t expectOlder = i + 1 < markers.size() ? markers[i + 1].first : 0xFFFFFF00u;
            if (previous[i] != expectPrev || markers[i].second != expectOlder)
                problem("free list: marker " + std::to_string(markers[i].first) +
                        " is not chained");
        }
    }

    // Follows the chain of logical-file blocks from the first block of the file until BLOCK_NONE
    // or 0, checking back links and the kind of each entry. A loop, an unreadable block or one of
    // another kind ends the walk, as its next link cannot be relied on.
    void check_logical_files() {
        std::set<uint32_t> seen;
        uint32_t prev = BLOCK_NONE;
        for (uint32_t a = HEADER_BLOCK_SIZE; a != BLOCK_NONE && a != 0;) {
            if (!seen.insert(a).second) {
                problem("logical files: the chain loops at block " + std::to_string(a));
                return;
            }
            if (!read(a)) {
                problem("logical files: block " + std::to_string(a) + " missing");
                return;
            }
            uint8_t* blk = buf.data();
            if ((blk[BLOCK_KIND] & 0x0F) != BLOCK_KIND_LOGICAL_FILE) {
                problem("logical files: " + at(a) + "is not a logical-file block");
                return;
            }
            // The first block has no predecessor in the chain, so its previous field is not
            // compared.
            if (a != HEADER_BLOCK_SIZE && le_get32(blk + BLOCK_PREVIOUS) != prev)
                problem("logical files: " + at(a) + "does not point back to " +
                        std::to_string(prev));
            uint32_t end = le_get16(blk + BLOCK_END);
            // Deciphers in place in buf, and only when the end of used bytes lies within the
            // block.
            if (end <= b && blk[BLOCK_SCRAMBLED] &&
                block_cipher(db, blk, block_used_length(blk), false))
                problem("logical files: " + at(a) + "cannot be deciphered");
            const bool old = db->shared->params.create.version == DB_VERSION_113;
            // Entries are 32 bytes each and only whole ones are looked at: 70 used bytes after the
            // header make two entries, and the last 6 are ignored. The kind is at offset 13 in the
            // old version and at 2 otherwise, and kind 2 is accepted only in the old one.
            for (uint32_t off = BLOCK_HEADER_SIZE; off + 32 <= end && end <= b; off += 32) {
                uint8_t k = old ? blk[off + 13] : blk[off + 2];
                if (k != 1 && k != 3 && k != 15 && !(old && k == 2))
                    problem("logical files: " + at(a) + "entry at " + std::to_string(off) +
                            " has kind " + std::to_string(k));
            }
            prev = a;
            a = le_get32(blk + BLOCK_NEXT);
        }
    }
};

} // namespace

// Returns an error only when the environment cannot start or the database cannot be opened; a
// damaged file that opens returns 0, and the damage shows in the report and in problems. It uses
// an environment of its own, ended on every path once started.
extern "C" ErrorCode db_check(const char* path, const char* password, CheckReport report,
                              void* context, uint32_t* problems) {
    if (problems) *problems = 0;
    DbEnvHandle env = nullptr;
    if (ErrorCode e = env_start(0, nullptr, &env)) return e;
    DbHandle db = nullptr;
    // Opening supplies the parameters the checks depend on, such as block size and log area, so a
    // file too damaged to open gets a status and no report.
    ErrorCode e = db_open(env, path, password, DB_OPEN_READ_ONLY, &db, nullptr);
    if (e) {
        env_end(&env);
        return e;
    }
    Checker c{db, report, context, 0, 0, {}};
    const DbParams& p = db->shared->params;
    c.b = p.create.blockSize;
    c.buf.resize(c.b);
    uint8_t lh[LOG_HEADER_SIZE] = {};
    uint16_t got = 0;
    // The status is not examined because a short read shows in got. lh starts zeroed, so the later
    // checks then work on zeros, not on stray bytes.
    file_read(&db->file, int32_t(p.logHeaderOffset), LOG_HEADER_SIZE, lh, &got);
    if (got < LOG_HEADER_SIZE || !log_header_checksums_ok(lh))
        c.problem("log header: checksum wrong");
    if (lh[LOG_UPDATE_IN_PROGRESS])
        c.problem("log header: an update was cut short (the next update rolls it back)");
    if (lh[LOG_UNUSABLE] == '%') c.problem("log header: the file is marked unusable");
    const uint32_t endOfFile = le_get32(lh + LOG_END_OF_FILE);
    uint32_t size = 0;
    file_size(&db->file, &size);
    if (size < endOfFile)
        c.problem("file: " + std::to_string(size) + " bytes, shorter than its end of file " +
                  std::to_string(endOfFile));
    // Gathered before check_blocks, which needs the extensions' addresses to step over them.
    std::set<uint32_t> extensions;
    // The guard ends a chain that loops after 65536 steps.
    for (uint32_t x = le_get32(lh + LOG_FIRST_EXT), guard = 0; x != BLOCK_NONE && guard < 65536;
         ++guard) {
        extensions.insert(x);
        // The last extension is recorded, but its link is not followed.
        if (x == le_get32(lh + LOG_LAST_EXT)) break;
        uint8_t v[4];
        // The address of the next extension is stored 32 bytes into the current one.
        if (file_read(&db->file, int32_t(x + 32), 4, v, &got)) {
            c.problem("log: extension " + std::to_string(x) + " missing");
            break;
        }
        x = le_get32(v);
    }
    c.check_blocks(lh, endOfFile, extensions);
    c.check_free_list(lh, endOfFile);
    c.check_logical_files();
    // The index and record checks report through the same callback and return their own counts,
    // which are added to the total.
    c.problems += btree_check_database(db, report, context);
    c.problems += record_check_database(db, report, context);
    if (problems) *problems = c.problems;
    db_close(&db);
    env_end(&env);
    return 0;
}
