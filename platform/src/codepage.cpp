// Windows-1252 and UTF-8 conversions to and from UTF-16.
#include <cstring>
#include <string>

#include "internal.h"
#include "platform/codepage.h"
#include "platform/oemcp.h"

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to themselves.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_ansi(UINT cp) { return cp == CP_ACP || cp == CP_1252; }
bool is_oem(UINT cp) { return cp == CP_OEMCP || cp == 437; }
bool supported(UINT cp) { return is_ansi(cp) || is_oem(cp) || cp == CP_UTF8; }

// Decodes one sequence per round. A stray lead byte, or a sequence cut off by the end of the
// input, becomes U+FFFD and advances by one byte, so the loop always moves on.
std::u16string utf8_to_utf16(const char* s, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        // The top bits of the first byte select the length. For E2 82 AC, the three-byte case
        // joins 2, 2 and 0x2C into 0x20AC.
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6 && i + 1 < n) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F), len = 2;
        else if ((c >> 4) == 14 && i + 2 < n)
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), len = 3;
        else if ((c >> 3) == 30 && i + 3 < n)
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F),
            len = 4;
        i += len;
        // Values above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D
        // and 0xDE00. Anything beyond 0x10FFFF cannot be written that way and becomes U+FFFD
        // below.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(cp > 0xFFFF ? char16_t(0xFFFD) : char16_t(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        // Joins a high surrogate with the low one after it, and the increment of i consumes the
        // second unit. 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) out.push_back(char(0xC0 | (cp >> 6))), out.push_back(char(0x80 | (cp & 0x3F)));
        else if (cp < 0x10000)
            out.push_back(char(0xE0 | (cp >> 12))), out.push_back(char(0x80 | ((cp >> 6) & 0x3F))),
                out.push_back(char(0x80 | (cp & 0x3F)));
        else
            out.push_back(char(0xF0 | (cp >> 18))), out.push_back(char(0x80 | ((cp >> 12) & 0x3F))),
                out.push_back(char(0x80 | ((cp >> 6) & 0x3F))), out.push_back(char(0x80 | (cp & 0x3F)));
    }
    return out;
}

} // namespace

// Outside 0x80..0x9F the byte value equals the code point, so the table covers just those 32
// bytes.
char16_t cp1252_to_unicode(unsigned char c) {
    return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : char16_t(c);
}

// The inverse of cp1252_to_unicode, or -1 when no byte exists. U+201C sits at index 19 of the
// table and so gives 0x93.
int unicode_to_cp1252(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u) return 0x80 + i;
    return -1;
}

std::u16string ansi_to_utf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(cp1252_to_unicode(c));
    return out;
}

// Each unit is converted alone, so a surrogate pair turns into two question marks.
std::string utf16_to_ansi(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t u : s) {
        int b = unicode_to_cp1252(u);
        out.push_back(b < 0 ? '?' : char(b));
    }
    return out;
}

} // namespace platform

using namespace platform;

extern "C" UINT WINAPI GetACP(void) { return CP_1252; }

// Converts into a temporary string first, so the needed length is known before dst is touched. The
// flags argument is ignored.
extern "C" int WINAPI MultiByteToWideChar(UINT cp, DWORD, LPCSTR src, int srcLen, LPWSTR dst,
                                          int dstLen) {
    if (!src || srcLen < -1 || dstLen < 0 || !supported(cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted as well: "ab" gives 3. With an explicit
    // length, a terminator is present in the result only if the source range includes one.
    size_t n = srcLen == -1 ? std::strlen(src) + 1 : size_t(srcLen);
    std::u16string w;
    if (cp == CP_UTF8) {
        w = utf8_to_utf16(src, n);
    } else if (is_oem(cp)) {
        for (size_t i = 0; i < n; ++i) w.push_back(oem_to_unicode(static_cast<unsigned char>(src[i])));
    } else {
        w = ansi_to_utf16(std::string(src, n));
    }
    // A zero dstLen asks for the needed size, counted in UTF-16 units, and dst may then be null.
    if (dstLen == 0) return int(w.size());
    // Nothing is written when the buffer is too small; there is no partial result.
    if (!dst || size_t(dstLen) < w.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, w.data(), w.size() * sizeof(char16_t));
    return int(w.size());
}

extern "C" int WINAPI WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int srcLen, LPSTR dst,
                                          int dstLen, LPCSTR defaultChar, BOOL* usedDefault) {
    if (!src || srcLen < -1 || dstLen < 0 || !supported(cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    // As in the other direction, -1 means up to and including the terminator.
    if (srcLen == -1) {
        while (src[n]) ++n;
        ++n;
    } else {
        n = size_t(srcLen);
    }
    std::string out;
    // Cleared before converting, and so also valid after a size query. UTF-8 output leaves it
    // FALSE because that path uses no default character.
    if (usedDefault) *usedDefault = FALSE;
    if (cp == CP_UTF8) {
        out = utf16_to_utf8(src, n);
    } else {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            int b = is_oem(cp) ? unicode_to_oem(src[i]) : unicode_to_cp1252(src[i]);
            if (b < 0) {
                // Only the first byte of defaultChar is used; the cast keeps a byte above 0x7F
                // from turning negative.
                b = defaultChar ? static_cast<unsigned char>(*defaultChar) : '?';
                if (usedDefault) *usedDefault = TRUE;
            }
            out.push_back(char(b));
        }
    }
    if (dstLen == 0) return int(out.size());
    if (!dst || size_t(dstLen) < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return int(out.size());
}
