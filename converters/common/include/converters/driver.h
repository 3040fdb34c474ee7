// Plumbing shared by every converter driver: what a driver keeps of one
// conversion (the host's record and a copy of its service table), installing
// the driver functions in the host's entries, emitting tokens, and answering
// the format list exports.
//
// A driver keeps one Conversion per direction in a global, so one driver
// instance serves one conversion per direction at a time. Emitting a token
// leaves the host's buffer zero-filled over the bytes the payload used and the
// token's count at 0, so the next payload starts from zeros.
#pragma once

#include "converters/cvt.h"

namespace cvt {

struct Conversion {
    CvtRecord* record = nullptr;
    CvtServices svc{};

    // Keeps the record and copies the host's services (the table may be gone
    // or changed by the time the driver functions run).
    void keep(CvtRecord* r) {
        record = r;
        svc = *r->services;
    }
    CvtToken& token() const { return *record->token; }
    uint16_t* chars() const { return static_cast<uint16_t*>(record->token->buffer); }
    uint8_t* payload() const { return static_cast<uint8_t*>(record->token->buffer); }
};

// Installs the run and close functions (import) or the token and finish
// functions (export) in the record's entry.
void install_import(const Conversion& c, CvtDriverFn run, CvtDriverFn close);
void install_export(const Conversion& c, CvtDriverFn token, CvtDriverFn finish);

// Sets code and sub-code, hands the token to the host, then zero-fills the
// first usedBytes of the buffer and sets the count to 0. Returns PutToken's status.
CvtStatus emit(const Conversion& c, uint8_t code, uint8_t subCode, uint16_t usedBytes = 0);

// Emits the `count` characters already in the buffer as a text run; an empty
// run emits nothing and returns 0.
CvtStatus emit_text(const Conversion& c, uint16_t count);

// The body of WcvtDrvrListFr/To for a fixed list.
uint16_t list_formats(const uint16_t* list, uint16_t length, uint16_t* out, uint16_t capacity);

} // namespace cvt
