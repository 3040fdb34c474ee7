// The conversion host: owns the conversion record, its entries, the service
// table, the token and object records and the host's character tables, and
// drives a driver through one import or one export.
//
// Import: Init, run, close (close also after a failed run, so the work area
// goes). Every token the driver puts is recorded (code, sub-code, text, and
// the payload bytes of tokens other than text, table and separator tokens) and
// fed to a table builder; a host for object formats records each PutToken as
// the object in the object record instead. Export: Init, then tokens (or
// objects) one at a time through the driver's token function, then finish.
//
// The services have no context argument, so one host is current at a time
// (the drivers keep their conversion in globals anyway).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convhost/loader.h"
#include "convhost/streams.h"
#include "convhost/table.h"
#include "converters/cvt.h"

namespace convhost {

struct Token {
    uint8_t code = 0;
    uint8_t subCode = 0;
    std::u16string text;          // code 0
    std::vector<uint8_t> payload; // other codes: the buffer up to its last nonzero byte;
                                  // an object: its bytes
    bool object = false;          // a whole object (the code is not used)
    uint8_t objectType = 0;       // object record byte 6
    uint8_t objectClass = 0;      // object record byte 7
    bool operator==(const Token&) const = default;
};

struct HostOptions {
    bool recordTokens = true; // keep every token (off: count only)
    bool buildTable = true;
    // The driver passes whole objects (chart and graphics formats): every
    // PutToken is an object in the object record, recorded with its bytes.
    bool objects = false;
    // PutToken answers stopStatus from the stopAt-th token on (1-based; 0 never).
    uint32_t stopAt = 0;
    CvtStatus stopStatus = 0;
};

// Faults the services inject for tests: the next AllocMem calls after
// `allocsBeforeFailure` succeed, then they fail (-1: never); OpenTemp fails
// while failOpenTemp is set. lastTemp shows the handle OpenTemp gave last.
struct Faults {
    int allocsBeforeFailure = -1;
    bool failOpenTemp = false;
    CvtHandle lastTemp = 0;
};
Faults& faults();

// The host's text re-encoding between encodings 3 and 4.
CvtStatus reencode(CvtRecord* record, CvtHandle* stream, uint16_t from, uint16_t to, uint32_t);

// The size of the token buffer and of the object buffer.
constexpr size_t kTokenBufferBytes = 8192;
constexpr size_t kObjectBufferBytes = 65536;

class Host {
  public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // One whole import of `input` (a stream handle the caller owns).
    CvtStatus run_import(const Driver& driver, uint16_t format, CvtHandle input,
                         uint16_t options = 0);

    CvtStatus begin_export(const Driver& driver, uint16_t format, CvtHandle output,
                           uint16_t options = 0);
    CvtStatus send(uint8_t code, uint8_t subCode, const std::u16string& text = {},
                   const std::vector<uint8_t>& payload = {});
    // A text longer than the buffer (4096 characters) is cut to it.
    CvtStatus send(const Token& t) {
        return t.object ? send_object(t.objectType, t.objectClass, t.payload)
                        : send(t.code, t.subCode, t.text, t.payload);
    }
    // A table in the form the DIF import emits it: per cell a text run when the
    // cell has text, an end of cell and 0x0A; per row an end of row and 0x0C.
    CvtStatus send_table(const Table& table);
    CvtStatus send_tokens(const std::vector<Token>& tokens);
    // One object through the object record (bytes cut to the object buffer).
    CvtStatus send_object(uint8_t type, uint8_t klass, const std::vector<uint8_t>& bytes);
    CvtStatus finish_export();

    const std::vector<Token>& tokens() const { return tokens_; }
    uint64_t token_count() const { return tokenCount_; }
    uint64_t char_count() const { return charCount_; }
    // The table built from the tokens of the last import.
    const Table& table() const { return table_; }

    CvtRecord* record() { return &rec_.record; }
    uint8_t* settings() { return settingsBlock_; }
    CvtObject& object() { return object_; }

    // The host behind a record (PutToken's argument).
    static Host* of(CvtRecord* record);
    CvtStatus put_token();
    CvtStatus put_object();

  private:
    struct OwnedRecord {
        CvtRecord record; // first, so the record's address is the owner's
        Host* owner;
    };
    void reset_record();

    HostOptions options_;
    OwnedRecord rec_{};
    CvtEntry importEntry_{};
    CvtEntry exportEntry_{};
    CvtToken token_{};
    CvtObject object_{};
    CvtDateBlock dateBlock_{};
    CvtSettingsHolder settingsHolder_{};
    CvtReencoder reencoder_{};
    uint8_t settingsBlock_[32]{};
    std::vector<uint8_t> buffer_;
    size_t sentBytes_ = 0;
    std::vector<uint8_t> objectBuffer_;
    std::vector<Token> tokens_;
    uint64_t tokenCount_ = 0;
    uint64_t charCount_ = 0;
    TableBuilder builder_;
    Table table_;
};

// The service table every host hands out.
const CvtServices& host_services();

// The host's list entries (a u16 followed by a zero-terminated u16 name) and
// its fonts, as the services see them.
const uint16_t* list_entry(uint16_t index);
// Completes a font descriptor: face name at 24 (zero-terminated, at most 34
// bytes), matched case-insensitively; a known face gets its canonical
// spelling, its character set at 15 and 23 and its font number (1-based) as
// u16 at 58; an unknown face gets font number 0 and keeps the rest. Returns 0.
CvtStatus find_font(void* descriptor);

} // namespace convhost
