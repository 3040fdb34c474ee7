// The service table: stream, memory and character services over the host's
// streams and tables.
#include <cstdlib>
#include <cstring>

#include "convhost/host.h"
#include "platform/codepage.h"

namespace convhost {
namespace {

// One set of switches for the whole process: the services are plain functions, so a change through
// faults() affects all hosts.
Faults g_faults;

// On a simulated failure the caller's slot is left as it was.
CvtStatus OpenTemp(CvtHandle* slot, uint32_t, uint32_t) {
    if (g_faults.failOpenTemp) return CVT_ERR_TEMP;
    *slot = g_faults.lastTemp = open_empty();
    return CVT_OK;
}

// The slot is set to 0, which is no valid handle, so closing it twice gives kBadHandle.
CvtStatus CloseTemp(CvtHandle* slot) {
    if (!find_stream(*slot)) return kBadHandle;
    close_stream(*slot);
    *slot = 0;
    return CVT_OK;
}

// With base 512 and pos 10, mode 0 gives 522 and mode 1 gives 10.
CvtStatus GetPos(CvtHandle h, uint32_t* position, uint16_t mode) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    if (mode > 1) return kBadArgument;
    *position = uint32_t(s->pos) + (mode == 0 ? s->base : 0);
    return CVT_OK;
}

CvtStatus SetPos(CvtHandle h, uint32_t position, uint16_t mode) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    if (mode > 1) return kBadArgument;
    if (mode == 0) {
        // Tested before the subtraction, which would wrap around on unsigned values.
        if (position < s->base) return kBadArgument;
        position -= s->base;
    }
    // A position equal to the size is allowed: it is the end, where reads report CVT_END_OF_STREAM
    // and writes append.
    if (position > s->data.size()) return kBadArgument;
    s->pos = position;
    return CVT_OK;
}

// Reads n bytes at the position or reports the end without moving.
CvtStatus take(CvtHandle h, void* dst, size_t n) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    // The subtraction relies on pos never exceeding the size, a rule the moves, writes and SetEnd
    // keep. With one byte left, a word read fails and leaves that byte unread.
    if (s->data.size() - s->pos < n) return CVT_END_OF_STREAM;
    std::memcpy(dst, s->data.data() + s->pos, n);
    s->pos += n;
    return CVT_OK;
}

// Overwrites in place and grows the stream only past its end: 4 bytes written at position 2 of a
// 5-byte stream make it 6 bytes long.
CvtStatus put(CvtHandle h, const void* src, size_t n) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    if (!s->writable) return kReadOnly;
    if (n == 0) return CVT_OK;
    if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
    std::memcpy(s->data.data() + s->pos, src, n);
    s->pos += n;
    return CVT_OK;
}

CvtStatus ReadByte(CvtHandle h, uint8_t* value) {
    // The hot path of every import: no copy through take().
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    if (s->pos >= s->data.size()) return CVT_END_OF_STREAM;
    *value = s->data[s->pos++];
    return CVT_OK;
}

CvtStatus WriteByte(CvtHandle h, uint8_t value) {
    return put(h, &value, 1);
}

// Words are low byte first whatever the machine: 34 12 reads as 0x1234. On failure the value is
// not written.
CvtStatus ReadWord(CvtHandle h, uint16_t* value) {
    uint8_t b[2];
    CvtStatus st = take(h, b, 2);
    if (st == CVT_OK) *value = uint16_t(b[0] | b[1] << 8);
    return st;
}

CvtStatus WriteWord(CvtHandle h, uint16_t value) {
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return put(h, b, 2);
}

CvtStatus ReadDword(CvtHandle h, uint32_t* value) {
    uint8_t b[4];
    CvtStatus st = take(h, b, 4);
    if (st == CVT_OK)
        *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return st;
}

// A negative count moves back. Landing exactly on the end is allowed; a refused move leaves the
// position unchanged.
CvtStatus SkipBytes(CvtHandle h, int16_t count) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    long target = long(s->pos) + count;
    if (target < 0) return kBadArgument;
    if (size_t(target) > s->data.size()) return CVT_END_OF_STREAM;
    s->pos = size_t(target);
    return CVT_OK;
}

void ZeroMem(void* address, uint16_t count) {
    if (count) std::memset(address, 0, count);
}

// Cuts the stream at the current position, which becomes its end.
CvtStatus SetEnd(CvtHandle h) {
    Stream* s = find_stream(h);
    if (!s) return kBadHandle;
    if (!s->writable) return kReadOnly;
    s->data.resize(s->pos);
    return CVT_OK;
}

// The host's status goes back to the driver, which is how stopStatus reaches it.
CvtStatus PutToken(CvtRecord* record) {
    Host* host = Host::of(record);
    return host ? host->put_token() : kBadArgument;
}

// `maximum` is the size of the destination, terminator included.
char* CopyStr(char* dst, const char* src, uint16_t maximum) {
    // With no room even for the terminator, nothing is written. Otherwise the result points at the
    // terminator, so copies can be chained: "abcdef" with maximum 4 gives "abc" and dst + 3.
    if (maximum == 0) return dst;
    uint16_t i = 0;
    for (; i + 1 < maximum && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst + i;
}

void CopyMem(void* dst, const void* src, uint16_t count) {
    // memmove allows the two ranges to overlap.
    if (count) std::memmove(dst, src, count);
}

// Host characters are UTF-16 units; native bytes are Windows-1252.
uint16_t CharToNative(CvtRecord*, uint16_t character) {
    if (character < 0x80) return character;
    int b = platform::unicode_to_cp1252(char16_t(character));
    // A character without a Windows-1252 byte becomes 0.
    return b < 0 ? 0 : uint16_t(b);
}

uint16_t CharFromNative(CvtRecord*, uint16_t byte) {
    return byte < 0x80 ? byte : uint16_t(platform::cp1252_to_unicode(uint8_t(byte)));
}

CvtStatus AllocMem(void** slot, uint16_t count) {
    // The counter stays at 0 once it gets there: a value of 2 lets two allocations succeed and
    // fails all later ones. A negative value turns this off.
    if (g_faults.allocsBeforeFailure == 0) return kNoMemory;
    if (g_faults.allocsBeforeFailure > 0) --g_faults.allocsBeforeFailure;
    // The block is zeroed, and a count of 0 still gets one byte so that success means a non-null
    // pointer.
    void* p = std::calloc(count ? count : 1, 1);
    if (!p) return kNoMemory;
    *slot = p;
    return CVT_OK;
}

// Nulling the slot makes a second call harmless, since free(nullptr) does nothing.
CvtStatus FreeMem(void** slot) {
    std::free(*slot);
    *slot = nullptr;
    return CVT_OK;
}

// Unlike take(), a short read succeeds: with 10 bytes left and count 16, got is 10, and the next
// call reports the end. A count of 0 succeeds even at the end.
CvtStatus ReadBlock(CvtHandle h, void* dst, uint16_t count, uint16_t* got) {
    Stream* s = find_stream(h);
    *got = 0;
    if (!s) return kBadHandle;
    size_t n = std::min<size_t>(count, s->data.size() - s->pos);
    if (n == 0 && count != 0) return CVT_END_OF_STREAM;
    if (n) std::memcpy(dst, s->data.data() + s->pos, n);
    s->pos += n;
    *got = uint16_t(n);
    return CVT_OK;
}

CvtStatus WriteBlock(CvtHandle h, const void* src, uint16_t count) {
    return put(h, src, count);
}

// 0 means either an empty stream or a bad handle.
uint32_t GetSize(CvtHandle h) {
    Stream* s = find_stream(h);
    return s ? uint32_t(s->data.size()) : 0;
}

const void* GetListEntry(uint16_t index) {
    // The top bit is dropped before the lookup: 0x8002 finds entry 2.
    return list_entry(uint16_t(index & 0x7FFF));
}

// Copies up to `maximum` units, the terminating zero included when reached.
uint16_t* CopyWStr(uint16_t* dst, const uint16_t* src, uint16_t maximum) {
    // The result points past the last unit written, terminator included, unlike CopyStr. "ab" with
    // maximum 8 gives dst + 3; with maximum 2 it gives dst + 2 and no terminator.
    uint16_t i = 0;
    while (i < maximum) {
        uint16_t c = src[i];
        dst[i++] = c;
        if (c == 0) break;
    }
    return dst + i;
}

// Tells equal (0) from different (1) and gives no order. Both strings must end in zero.
uint16_t CompareWStr(const uint16_t* a, const uint16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return 1;
        if (*a == 0) return 0;
    }
}

CvtServices make_services() {
    // Value-initialized, so an entry not assigned below is null.
    CvtServices s{};
    s.OpenTemp = OpenTemp;
    s.CloseTemp = CloseTemp;
    s.GetPos = GetPos;
    s.SetPos = SetPos;
    s.ReadByte = ReadByte;
    s.WriteByte = WriteByte;
    s.ReadWord = ReadWord;
    s.WriteWord = WriteWord;
    s.ReadDword = ReadDword;
    s.SkipBytes = SkipBytes;
    s.ZeroMem = ZeroMem;
    s.SetEnd = SetEnd;
    s.PutToken = PutToken;
    s.CopyStr = CopyStr;
    s.CopyMem = CopyMem;
    s.CharToNative = CharToNative;
    s.CharFromNative = CharFromNative;
    s.AllocMem = AllocMem;
    s.FreeMem = FreeMem;
    s.ReadBlock = ReadBlock;
    s.WriteBlock = WriteBlock;
    s.GetSize = GetSize;
    s.FindFont = find_font;
    s.GetListEntry = GetListEntry;
    s.CopyWStr = CopyWStr;
    s.CompareWStr = CompareWStr;
    return s;
}

} // namespace

Faults& faults() {
    return g_faults;
}

const CvtServices& host_services() {
    // Built on the first call and shared from then on.
    static const CvtServices services = make_services();
    return services;
}

} // namespace convhost
