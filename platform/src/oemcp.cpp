// Code page 437 against Windows-1252, through Unicode.
#include "platform/oemcp.h"

#include <cstring>

#include "platform/codepage.h"

namespace {

// Unicode for the upper half of code page 437.
const char16_t kOemHigh[128] = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç',      u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä',
    u'Å', u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û',      u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥',
    u'₧', u'ƒ', u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ',      u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼',
    u'¡', u'«', u'»', u'░', u'▒', u'▓', u'│', u'┤',      u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗',
    u'╝', u'╜', u'╛', u'┐', u'└', u'┴', u'┬', u'├',      u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩',
    u'╦', u'╠', u'═', u'╬', u'╧', u'╨', u'╤', u'╥',      u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘',
    u'┌', u'█', u'▄', u'▌', u'▐', u'▀', u'α', u'ß',      u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ',
    u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩', u'≡',      u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈',
    u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};

// Goes through Unicode. A character that code page 437 lacks comes back as a negative number and
// turns into '?': byte 0xE9 ('é') gives 0x82, but 0xA9 ('©') gives '?'.
char ansi_to_oem(unsigned char c) {
    int o = platform::unicode_to_oem(platform::cp1252_to_unicode(c));
    return o < 0 ? '?' : char(o);
}

// Box-drawing characters such as 0xC4 ('─') have no place in Windows-1252 and become '?', so
// converting there and back can lose text.
char oem_to_ansi(unsigned char c) {
    int a = platform::unicode_to_cp1252(platform::oem_to_unicode(c));
    return a < 0 ? '?' : char(a);
}

// Zeros do not end the conversion; length alone does. Each output byte depends only on the input
// byte at the same index, so src and dst may be the same buffer.
template <char (*F)(unsigned char)> BOOL convert(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    for (DWORD i = 0; i < length; ++i)
        dst[i] = F((unsigned char)src[i]);
    return TRUE;
}

} // namespace

namespace platform {
char16_t oem_to_unicode(unsigned char c) { return c < 0x80 ? char16_t(c) : kOemHigh[c - 0x80]; }
// Searches the table backwards from character to index; 'é' sits at index 2 and gives 0x82.
// Callers must test for -1 before narrowing to char.
int unicode_to_oem(char16_t u) {
    if (u < 0x80) return u;
    for (int i = 0; i < 128; ++i)
        if (kOemHigh[i] == u) return 0x80 + i;
    return -1;
}
} // namespace platform

extern "C" UINT WINAPI GetOEMCP(void) {
    return 437;
}

// The extra byte in the length carries the terminator across, so dst needs strlen(src) + 1 bytes.
extern "C" BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst) {
    return src && convert<ansi_to_oem>(src, dst, DWORD(std::strlen(src) + 1));
}
extern "C" BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst) {
    return src && convert<oem_to_ansi>(src, dst, DWORD(std::strlen(src) + 1));
}
extern "C" BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    return convert<ansi_to_oem>(src, dst, length);
}
extern "C" BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    return convert<oem_to_ansi>(src, dst, length);
}
