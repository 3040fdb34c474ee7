/*
 * Connects a driver to its host: it installs the driver's functions, passes tokens on and copies
 * format lists. Text goes through emit_text into emit, and both need the record and services
 * stored by Conversion::keep.
 */
#include "converters/driver.h"

namespace cvt {

void install_import(const Conversion& c, CvtDriverFn run, CvtDriverFn close) {
    c.record->importEntry->first = run;
    c.record->importEntry->second = close;
}

void install_export(const Conversion& c, CvtDriverFn token, CvtDriverFn finish) {
    c.record->exportEntry->first = token;
    c.record->exportEntry->second = finish;
}

CvtStatus emit(const Conversion& c, uint8_t code, uint8_t subCode, uint16_t usedBytes) {
    CvtToken& t = c.token();
    t.code = code;
    t.subCode = subCode;
    if (code != CVT_TOK_TEXT) t.count = 0;
    // The status is held back so that the clean-up also runs when the host refuses the token.
    CvtStatus st = c.svc.PutToken(c.record);
    c.svc.ZeroMem(t.buffer, usedBytes);
    t.count = 0;
    return st;
}

CvtStatus emit_text(const Conversion& c, uint16_t count) {
    if (count == 0) return CVT_OK;
    c.token().count = count;
    // Characters take two bytes: a run of 3 clears 6.
    return emit(c, CVT_TOK_TEXT, 0, uint16_t(count * 2));
}

uint16_t list_formats(const uint16_t* list, uint16_t length, uint16_t* out, uint16_t capacity) {
    if (!out) return length;
    uint16_t n = capacity < length ? capacity : length;
    for (uint16_t i = 0; i < n; ++i)
        out[i] = list[i];
    return n;
}

} // namespace cvt
