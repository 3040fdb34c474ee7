/*
 * Turns creation options into the layout and header block of a new database file, and reads such a
 * block back into the same parameters. params_prepare rounds the options and derives offsets,
 * sizes and the password record; header_build then lays that DbParams out as bytes, ending with
 * the checksums of the embedded log header. header_check goes the other way: it rejects a block it
 * cannot accept, tells the caller whether another read may help, and fills DbParams only after its
 * last test. Nothing is kept between calls, and the file itself is neither read nor written here.
 */
#include "file/header.h"

#include <cstring>

#include "platform/byteorder.h"
#include "crypt/password.h"

namespace {
constexpr uint16_t kMaxBlock = 16384;
constexpr uint32_t kLogAreaMinimum = 6144;

// Base-2 logarithm of a power of two, found by counting doublings: 1024 gives 10, 16384 gives 14.
// A size in between would yield the shift of the next larger power.
uint8_t shift_of(uint16_t blockSize) {
    uint8_t s = 0;
    while ((1u << s) < blockSize)
        ++s;
    return s;
}
} // namespace

// Doubles from 1024 until the request fits or the maximum is reached: 0 gives 1024, 3000 gives
// 4096, 20000 gives 16384. The cap also keeps the result within 16 bits.
uint16_t block_size_round(uint32_t requested) {
    uint32_t size = 1024;
    while (size < requested && size < kMaxBlock)
        size <<= 1;
    return uint16_t(size);
}

// Unlike block_size_round this accepts exact sizes only. It judges a size already stored in a
// file, where rounding would shift every block position derived from it.
bool block_size_valid(uint32_t size) {
    return size == 1024 || size == 2048 || size == 4096 || size == 8192 || size == 16384;
}

const char* version_text(uint16_t version) {
    return version == DB_VERSION_113 ? "1.13" : "2.00";
}

ErrorCode params_prepare(const CreateParams* given, const char* password, DbParams* out,
                         uint32_t* endOfFile) {
    if (!out || !endOfFile) return ERR_BAD_ARGUMENT;
    std::memset(out, 0, sizeof *out);
    CreateParams& c = out->create;
    if (given) {
        c = *given;
    } else {
        c.blockSize = 2048;
        c.logBlocks = 8;
        c.extBlocks = 16;
        c.version = DB_VERSION_200;
    }
    c.blockSize = block_size_round(c.blockSize);
    // One block is raised to two before the extension default is derived, so a request for 1 log
    // block and 0 extension blocks ends as 2 and 4.
    if (c.logBlocks == 1) c.logBlocks = 2;
    // Doubling 32768 or more would overflow the 16-bit field, so such a log gets extensions of its
    // own size. Without log blocks the result stays 0.
    if (c.extBlocks == 0)
        c.extBlocks = c.logBlocks < 32768 ? uint16_t(2 * c.logBlocks) : c.logBlocks;
    if (c.extBlocks == 1) c.extBlocks = 2;
    if (c.version != DB_VERSION_113) c.version = DB_VERSION_200;

    const uint32_t b = c.blockSize;
    out->blockShift = shift_of(c.blockSize);
    // The product fits 32 bits even at the extremes: 65535 blocks of 16384 bytes make 1073725440.
    // The defaults give 8 * 2048 = 16384 bytes of log.
    out->logAreaSize = uint32_t(c.logBlocks) * b;
    out->logExtensionSize = uint32_t(c.extBlocks) * b;
    out->logHeaderOffset = c.version == DB_VERSION_113 ? LOG_HEADER_AT_113 : LOG_HEADER_AT_200;
    out->firstBlock = HEADER_BLOCK_SIZE;
    out->secondBlock = HEADER_BLOCK_SIZE + b;
    uint32_t afterBlocks = 2 * b + HEADER_BLOCK_SIZE;
    if (c.logBlocks) {
        // The log begins behind the first two blocks, but never below 6144. Without log blocks the
        // offset stays 0, which shared_flags_from_params reads as having no log.
        out->logAreaOffset = afterBlocks > kLogAreaMinimum ? afterBlocks : kLogAreaMinimum;
        *endOfFile = out->logAreaOffset + out->logAreaSize;
    } else {
        *endOfFile = afterBlocks;
    }
    out->linkFlag = 1;

    // Keys: a password always gives one; without a password a version 200
    // database is keyed with the default value unless the no-key flag is set.
    uint8_t value[PASSWORD_MAX_LENGTH] = {};
    uint16_t length = 0;
    if (password && *password) {
        size_t n = std::strlen(password);
        length = uint16_t(n > 63 ? 63 : n);
        std::memcpy(value, password, length);
    } else if (c.version == DB_VERSION_200 && !c.noKey) {
        if (ErrorCode e = password_default_value(value, &length)) return e;
    }
    if (length) {
        if (password_record_make(length, nullptr, value, out->passwordRecord) != PWREC_OK)
            return ERR_BAD_ARGUMENT;
        out->passwordVersion = PASSWORD_RECORD_VERSION;
        // The buffer started zeroed, so a shorter password is padded: "abc" becomes three
        // characters and five zero bytes. value_fits derives the key the same way, and both must
        // agree for the blocks to be readable after reopening.
        std::memcpy(out->blockKey, value, 8);
    }
    return 0;
}

void log_header_checksums(const uint8_t* lh, uint16_t* first, uint16_t* second) {
    uint16_t a = 0, b = 0;
    // Sums 16-bit little-endian words modulo 65536, leaving out the word that will hold this very
    // sum.
    for (uint32_t i = 0; i < LOG_CHANGE_TABLE; i += 2)
        if (i != LOG_CHECK_FIRST) a = uint16_t(a + le_get16(lh + i));
    for (uint32_t i = LOG_CHANGE_TABLE; i < LOG_HEADER_SIZE; i += 2)
        b = uint16_t(b + le_get16(lh + i));
    // The word at 46 lies inside the first range: the first sum covers it, so
    // the second checksum is settled before the first is computed.
    if (a == 0 || a == 0xFFFF) a = 1;
    // log_header_checksums_ok lets a stored 0 or 0xFFFF pass without comparing, so a computed sum
    // must avoid both. Words 0xFFFF and 0x0001 wrap to 0 and are therefore stored as 1.
    if (b == 0 || b == 0xFFFF) b = 1;
    *first = a;
    *second = b;
}

void log_header_checksums_set(uint8_t* lh) {
    uint16_t a, b;
    log_header_checksums(lh, &a, &b);
    le_put16(lh + LOG_CHECK_SECOND, b);
    // The first pass summed the old second checksum into a, so that value is dropped and computed
    // again now that the new word is in place.
    log_header_checksums(lh, &a, &b);
    le_put16(lh + LOG_CHECK_FIRST, a);
}

bool log_header_checksums_ok(const uint8_t* lh) {
    uint16_t a, b;
    log_header_checksums(lh, &a, &b);
    uint16_t sa = le_get16(lh + LOG_CHECK_FIRST), sb = le_get16(lh + LOG_CHECK_SECOND);
    bool okA = sa == 0 || sa == 0xFFFF || sa == a;
    bool okB = sb == 0 || sb == 0xFFFF || sb == b;
    return okA && okB;
}

void header_build(const DbParams& p, uint32_t endOfFile, uint8_t block[HEADER_BLOCK_SIZE]) {
    std::memset(block, 0, HEADER_BLOCK_SIZE);
    const CreateParams& c = p.create;
    block[0] = 0xFF;
    std::memcpy(block + 1, "QLC", 3);
    le_put32(block + HDR_LOG_HEADER_AT, p.logHeaderOffset);
    std::memcpy(block + HDR_IDENT, c.ident, 4);
    // The older format has no link fields: they stay zero here, and header_check does not read
    // them for it either.
    if (c.version != DB_VERSION_113) {
        le_put32(block + HDR_LINK, p.linkValue);
        le_put16(block + HDR_LINK + 4, p.linkNumber);
        le_put32(block + HDR_LINK + 6, p.linkFlag);
    }
    uint8_t* r = block + HDR_RECORD;
    std::memcpy(r + REC_SIGNATURE, "KAVRO", 5);
    // header_check answers version 0.00 with a retryable error, so a block in this state does not
    // pass as a finished database.
    std::memcpy(r + REC_VERSION, "0.00", 4);
    r[REC_BYTE13] = c.headerByte13;
    le_put16(r + REC_BLOCK_SIZE, c.blockSize);
    le_put32(r + REC_LOG_AREA_SIZE, p.logAreaSize);
    le_put32(r + REC_EXT_SIZE, p.logExtensionSize);
    le_put32(r + REC_LOG_AREA, p.logAreaOffset);
    le_put32(r + REC_LOG_HEADER, p.logHeaderOffset);
    le_put32(r + REC_FIRST_BLOCK, p.firstBlock);
    le_put32(r + REC_SECOND_BLOCK, p.secondBlock);
    le_put16(r + REC_PASSWORD_VERSION, p.passwordVersion);
    le_put16(r + REC_WORD42, c.headerWord42);
    if (p.passwordVersion) std::memcpy(r + REC_PASSWORD, p.passwordRecord, PASSWORD_RECORD_SIZE);

    // The transaction log header of an empty database: no extensions, an empty
    // log, no transaction yet, an empty free list.
    uint8_t* lh = block + p.logHeaderOffset;
    // 0xFFFFFFFF stands for "none" in these address fields, since 0 is a valid file offset.
    le_put32(lh + LOG_FIRST_EXT, 0xFFFFFFFF);
    le_put32(lh + LOG_LAST_EXT, 0xFFFFFFFF);
    if (c.version == DB_VERSION_113) {
        le_put32(lh + LOG_AREA_113, p.logAreaOffset);
        // The two trees this version keeps here have no block yet: next record
        // number 1, no root.
        le_put32(lh + 32, 1);
        le_put32(lh + 36, 0xFFFFFFFF);
        le_put32(lh + LOG_113_DICT_CONTAINER, 1);
        le_put32(lh + LOG_113_DICT_CONTAINER + 4, 0xFFFFFFFF);
    }
    le_put32(lh + LOG_WRITE_ADDRESS, p.logAreaOffset);
    le_put32(lh + LOG_LAST_MARKER, 0xFFFFFFFF);
    le_put32(lh + LOG_FREE_HEAD, 0xFFFFFFFF);
    le_put32(lh + LOG_END_OF_FILE, endOfFile);
    // Must stay the last write to the log header, because the sums cover the fields set above.
    log_header_checksums_set(lh);
}

HeaderCheck header_check(const uint8_t* block, DbParams* out) {
    HeaderCheck hc{0, false, 0};
    const uint8_t* r = block + HDR_RECORD;
    if (std::memcmp(block + 1, "QLC", 3) != 0 || std::memcmp(r, "KAVRO", 5) != 0)
        return {ERR_NOT_A_DATABASE, false, 0};
    uint16_t blockSize = le_get16(r + REC_BLOCK_SIZE);
    if (!block_size_valid(blockSize)) return {ERR_NOT_A_DATABASE, false, 0};

    const uint8_t* v = r + REC_VERSION;
    auto digit = [](uint8_t ch) { return ch >= '0' && ch <= '9'; };
    if (!digit(v[0]) || v[1] != '.' || !digit(v[2]) || !digit(v[3]))
        return {ERR_DATA_ERROR, false, 0};
    unsigned hundreds = v[0] - '0', tens = v[2] - '0', units = v[3] - '0';
    uint16_t number = uint16_t(hundreds * 100 + tens * 10 + units);
    hc.version = number;
    // 0.00 and 9.99 may be a file another process is still writing: retried.
    if (number == 999) return {0xC057, true, number};
    if (number == 0) return {ERR_DATA_ERROR, true, number};
    if (hundreds == 0) return {ERR_DATA_ERROR, false, number};
    if (hundreds == 1) {
        if (tens == 0) return {0xC041, false, number};
        if (tens == 2 || tens == 5) return {0xC029, false, number};
        // Of the 1.x versions only 1.10 to 1.13 get past this point; 1.14, for example, is a data
        // error.
        if (tens != 1 || units > 3) return {ERR_DATA_ERROR, false, number};
    } else if (number != 200) {
        return {0xC03A, false, number};
    }
    uint32_t logHeader = le_get32(r + REC_LOG_HEADER);
    // The offset must be the fixed one for the version. header_read later uses it to index its
    // buffer, so an arbitrary value from the file must not get through.
    if (logHeader != (number > DB_VERSION_113 ? LOG_HEADER_AT_200 : LOG_HEADER_AT_113))
        return {ERR_DATA_ERROR, false, number};
    // Every file the engine writes has its first two blocks right behind the
    // header block; anything else would send the block layer astray.
    if (le_get32(r + REC_FIRST_BLOCK) != HEADER_BLOCK_SIZE ||
        le_get32(r + REC_SECOND_BLOCK) != HEADER_BLOCK_SIZE + blockSize)
        return {ERR_DATA_ERROR, false, number};

    // Clears what an earlier attempt may have left. The block key is zero after this, and
    // header_read has password_accept fill it in.
    std::memset(out, 0, sizeof *out);
    CreateParams& c = out->create;
    c.blockSize = blockSize;
    std::memcpy(c.ident, block + HDR_IDENT, 4);
    out->logAreaSize = le_get32(r + REC_LOG_AREA_SIZE);
    out->logExtensionSize = le_get32(r + REC_EXT_SIZE);
    c.logBlocks = uint16_t(out->logAreaSize / blockSize);
    c.extBlocks = uint16_t(out->logExtensionSize / blockSize);
    c.headerByte13 = r[REC_BYTE13];
    // Versions 1.10 to 1.12 are folded into 1.13 here; the number as stored survives only in the
    // returned HeaderCheck.
    c.version = number > DB_VERSION_113 ? DB_VERSION_200 : DB_VERSION_113;
    c.headerWord42 = le_get16(r + REC_WORD42);
    out->blockShift = shift_of(blockSize);
    out->passwordVersion = le_get16(r + REC_PASSWORD_VERSION);
    c.noKey = out->passwordVersion == 0;
    std::memcpy(out->passwordRecord, r + REC_PASSWORD, PASSWORD_RECORD_SIZE);
    out->logAreaOffset = le_get32(r + REC_LOG_AREA);
    out->logHeaderOffset = logHeader;
    out->firstBlock = le_get32(r + REC_FIRST_BLOCK);
    out->secondBlock = le_get32(r + REC_SECOND_BLOCK);
    if (number > DB_VERSION_113) {
        out->linkValue = le_get32(block + HDR_LINK);
        out->linkNumber = le_get16(block + HDR_LINK + 4);
        out->linkFlag = le_get32(block + HDR_LINK + 6);
        out->linkNonZero = out->linkValue != 0;
    }
    return hc;
}
