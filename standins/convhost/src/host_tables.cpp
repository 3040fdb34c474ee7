// The host's own tables: month and day names, the list entries (currencies),
// the fonts, and the re-encoding of temporary streams.
#include <cctype>
#include <cstring>

#include "convhost/host.h"

namespace convhost {
namespace {

// The currency list: a u16 code, then the name.
const uint16_t kDollar[] = {1, '$', 0};
const uint16_t kPound[] = {2, 0xA3, 0};
const uint16_t kYen[] = {3, 0xA5, 0};
const uint16_t kEuro[] = {4, 0x20AC, 0};
const uint16_t kMark[] = {5, 'D', 'M', 0};
const uint16_t kFranc[] = {6, 'F', 'F', 0};
const uint16_t* const kList[] = {kDollar, kPound, kYen, kEuro, kMark, kFranc};

struct Font {
    const char* face;
    uint8_t charset;
};
const Font kFonts[] = {
    {"Arial", 0}, {"Times New Roman", 0}, {"Courier New", 0}, {"Symbol", 2}, {"Wingdings", 2},
};

constexpr size_t kFaceOffset = 24;
constexpr size_t kFaceBytes = 34;

bool same_face(const uint8_t* a, const char* b) {
    size_t i = 0;
    for (; i < kFaceBytes && a[i]; ++i)
        if (std::tolower(a[i]) != std::tolower(uint8_t(b[i])) || !b[i]) return false;
    return i < kFaceBytes && b[i] == 0;
}

} // namespace

const uint16_t* list_entry(uint16_t index) {
    return index < sizeof kList / sizeof kList[0] ? kList[index] : nullptr;
}

CvtStatus find_font(void* descriptor) {
    uint8_t* d = static_cast<uint8_t*>(descriptor);
    uint16_t number = 0;
    for (size_t i = 0; i < sizeof kFonts / sizeof kFonts[0]; ++i) {
        if (!same_face(d + kFaceOffset, kFonts[i].face)) continue;
        std::memset(d + kFaceOffset, 0, kFaceBytes);
        std::memcpy(d + kFaceOffset, kFonts[i].face, std::strlen(kFonts[i].face));
        d[15] = d[23] = kFonts[i].charset;
        number = uint16_t(i + 1);
        break;
    }
    d[58] = uint8_t(number);
    d[59] = uint8_t(number >> 8);
    return CVT_OK;
}

// Encoding 3 frames an extended character as 0xC0, its u16 code, 0xC0;
// encoding 4 the same with 0xF0. A character is extended when it does not fit
// a byte or is the framing byte itself.
CvtStatus reencode(CvtRecord*, CvtHandle* stream, uint16_t from, uint16_t to, uint32_t) {
    auto marker = [](uint16_t enc) { return enc == 3 ? 0xC0 : enc == 4 ? 0xF0 : -1; };
    int inMark = marker(from), outMark = marker(to);
    if (inMark < 0 || outMark < 0) return kBadArgument;
    Stream* s = find_stream(*stream);
    if (!s) return kBadHandle;
    if (!s->writable) return kReadOnly;
    const std::vector<uint8_t>& in = s->data;
    std::vector<uint8_t> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        uint16_t c = in[i];
        if (c == inMark) {
            if (in.size() - i < 4 || in[i + 3] != inMark) return kBadEncoding;
            c = uint16_t(in[i + 1] | in[i + 2] << 8);
            i += 4;
        } else {
            i += 1;
        }
        if (c > 0xFF || c == outMark)
            out.insert(out.end(),
                       {uint8_t(outMark), uint8_t(c), uint8_t(c >> 8), uint8_t(outMark)});
        else
            out.push_back(uint8_t(c));
    }
    s->data = std::move(out);
    s->pos = 0;
    return CVT_OK;
}

} // namespace convhost
