/*
 * Runs a converter driver in both directions through one CvtRecord that the host owns. For an
 * import, run_import calls the driver's entry points, and put_token receives each token the driver
 * hands over, counts it, and feeds it to the table builder and the token list as the options ask.
 * For an export the order is begin_export, then the send methods, then finish_export; the send
 * methods fill the host's buffer and call the driver's first entry. Both directions begin with
 * reset_record and share the same token and object buffers, so one host runs one conversion at a
 * time.
 */
#include "convhost/host.h"

#include <cstring>

namespace convhost {
namespace {

const char16_t* const kMonths[12] = {u"January",   u"February", u"March",    u"April",
                                     u"May",       u"June",     u"July",     u"August",
                                     u"September", u"October",  u"November", u"December"};
const char16_t* const kDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                  u"Thursday", u"Friday", u"Saturday"};

// Codes whose buffer bytes are not kept as a payload when tokens are recorded; text is kept as
// characters instead.
bool structural(uint8_t code) {
    return code == CVT_TOK_TEXT || code == CVT_TOK_TABLE || (code >= 0x0A && code <= 0x0D) ||
           code == 0x8C || code == 0xA0;
}

} // namespace

Host::Host(HostOptions options)
    : options_(options), buffer_(kTokenBufferBytes), objectBuffer_(kObjectBufferBytes) {
    // The block's pointers are uint16_t and the literals char16_t, so the cast changes the type
    // alone. The literals are static and outlive the host.
    for (int i = 0; i < 12; ++i)
        dateBlock_.monthNames[i] = reinterpret_cast<const uint16_t*>(kMonths[i]);
    for (int i = 0; i < 7; ++i)
        dateBlock_.dayNames[i] = reinterpret_cast<const uint16_t*>(kDays[i]);
    settingsHolder_.settings = settingsBlock_;
    reencoder_.reencode = reencode;
    reset_record();
}

Host::~Host() = default;

// Clears the record and links it again to the host's blocks. The name, settings and re-encoder
// blocks are filled once in the constructor and keep their contents here.
void Host::reset_record() {
    CvtRecord& r = rec_.record;
    r = CvtRecord{};
    rec_.owner = this;
    token_ = CvtToken{};
    token_.buffer = buffer_.data();
    // The whole buffer is zeroed because sentBytes_ restarts at 0, and send() clears no more than
    // sentBytes_ bytes.
    std::memset(buffer_.data(), 0, buffer_.size());
    sentBytes_ = 0;
    object_ = CvtObject{};
    object_.buffer = objectBuffer_.data();
    importEntry_ = CvtEntry{};
    exportEntry_ = CvtEntry{};
    r.token = &token_;
    r.dateBlock = &dateBlock_;
    r.importEntry = &importEntry_;
    r.exportEntry = &exportEntry_;
    // The cast fits the record's non-const field. The table itself is a const object shared by all
    // hosts, so writing through this pointer is undefined.
    r.services = const_cast<CvtServices*>(&host_services());
    r.settings = &settingsHolder_;
    r.reencoder = &reencoder_;
    r.object = &object_;
}

Host* Host::of(CvtRecord* record) {
    // The record is the first member of its owner's standard-layout wrapper.
    Host* h = reinterpret_cast<OwnedRecord*>(record)->owner;
    // A copy of the record at another address carries the same owner but fails this comparison and
    // gives null.
    return h && h->record() == record ? h : nullptr;
}

CvtStatus Host::put_token() {
    ++tokenCount_;
    if (options_.objects) return put_object();
    const uint8_t code = token_.code;
    const char16_t* chars = reinterpret_cast<const char16_t*>(buffer_.data());
    // The driver's count is capped at the 16-bit units the buffer holds; other tokens count no
    // characters.
    size_t count = code == CVT_TOK_TEXT ? std::min<size_t>(token_.count, buffer_.size() / 2) : 0;
    charCount_ += count;
    if (options_.buildTable) {
        if (code == CVT_TOK_TEXT)
            builder_.text(chars, count);
        else
            builder_.token(code, token_.subCode, buffer_[0]);
    }
    if (options_.recordTokens) {
        Token t;
        t.code = code;
        t.subCode = token_.subCode;
        if (code == CVT_TOK_TEXT) {
            t.text.assign(chars, count);
        } else if (!structural(code)) {
            // Non-text tokens carry no length here, so the payload is taken up to the last nonzero
            // byte: 05 00 07 00 00 is recorded as 05 00 07, and an all-zero buffer as an empty
            // payload.
            size_t n = buffer_.size();
            while (n && buffer_[n - 1] == 0)
                --n;
            t.payload.assign(buffer_.begin(), buffer_.begin() + long(n));
        }
        tokens_.push_back(std::move(t));
    }
    // With stopAt 3 the first two calls return CVT_OK and the third returns stopStatus, after its
    // token was counted and recorded. A stopAt of 0 turns this off.
    if (options_.stopAt && tokenCount_ >= options_.stopAt) return options_.stopStatus;
    return CVT_OK;
}

// The object's bytes are read during the call: the driver may have pointed the
// record at a block of its own for just this call.
CvtStatus Host::put_object() {
    if (options_.recordTokens) {
        Token t;
        t.object = true;
        t.objectType = object_.type;
        t.objectClass = object_.klass;
        size_t n = object_.size;
        // The cap applies to the host's own buffer. For a block of the driver's, its declared size
        // is used, so that many bytes must be readable.
        if (object_.buffer == objectBuffer_.data()) n = std::min(n, objectBuffer_.size());
        const uint8_t* p = static_cast<const uint8_t*>(object_.buffer);
        if (p && n) t.payload.assign(p, p + n);
        tokens_.push_back(std::move(t));
    }
    if (options_.stopAt && tokenCount_ >= options_.stopAt) return options_.stopStatus;
    return CVT_OK;
}

CvtStatus Host::send_object(uint8_t type, uint8_t klass, const std::vector<uint8_t>& bytes) {
    if (!exportEntry_.first) return kBadArgument; // no export begun
    size_t n = std::min(bytes.size(), objectBuffer_.size());
    std::memset(objectBuffer_.data(), 0, objectBuffer_.size());
    if (n) std::memcpy(objectBuffer_.data(), bytes.data(), n);
    // Rebuilt for each object so that no field of the last one carries over and the pointer is
    // back on the host's buffer.
    object_ = CvtObject{};
    object_.size = uint32_t(n);
    object_.type = type;
    object_.klass = klass;
    object_.buffer = objectBuffer_.data();
    return exportEntry_.first(&rec_.record);
}

CvtStatus Host::run_import(const Driver& driver, uint16_t format, CvtHandle input,
                           uint16_t options) {
    // Returns before the reset, so the tokens and table of an earlier run stay in place.
    if (!driver.init_from()) return CVT_ERR_WRONG_KIND;
    reset_record();
    tokens_.clear();
    tokenCount_ = charCount_ = 0;
    builder_ = TableBuilder{};
    importEntry_.format = format;
    importEntry_.options = options;
    rec_.record.input = input;
    CvtStatus st = driver.init_from()(&rec_.record);
    if (st == CVT_OK) {
        st = importEntry_.first(&rec_.record);
        // The closing entry runs even when the import failed; its status is reported only if the
        // import itself succeeded.
        CvtStatus closed = importEntry_.second(&rec_.record);
        if (st == CVT_OK) st = closed;
    }
    // Taken on failure too, so the table then holds what arrived before the error.
    table_ = builder_.finish();
    return st;
}

// The driver's init fills exportEntry_, which the send methods test. Tokens and table from an
// earlier import are left alone.
CvtStatus Host::begin_export(const Driver& driver, uint16_t format, CvtHandle output,
                             uint16_t options) {
    if (!driver.init_to()) return CVT_ERR_WRONG_KIND;
    reset_record();
    exportEntry_.format = format;
    exportEntry_.options = options;
    rec_.record.output = output;
    return driver.init_to()(&rec_.record);
}

CvtStatus Host::send(uint8_t code, uint8_t subCode, const std::u16string& text,
                     const std::vector<uint8_t>& payload) {
    if (!exportEntry_.first) return kBadArgument; // no export begun
    // Every payload starts from zeros; only the bytes the last one used need it.
    std::memset(buffer_.data(), 0, sentBytes_);
    token_.code = code;
    token_.subCode = subCode;
    token_.count = 0;
    if (code == CVT_TOK_TEXT) {
        size_t n = std::min(text.size(), buffer_.size() / 2);
        if (n) std::memcpy(buffer_.data(), text.data(), n * 2);
        token_.count = uint16_t(n);
        // Remembers how much to clear before the next token, so a short payload is not followed by
        // the tail of a longer one.
        sentBytes_ = n * 2;
    } else {
        sentBytes_ = std::min(payload.size(), buffer_.size());
        if (sentBytes_) std::memcpy(buffer_.data(), payload.data(), sentBytes_);
    }
    return exportEntry_.first(&rec_.record);
}

// An empty cell sends no text but still its end and separator. A row of "a" and "" gives seven
// tokens: text, end cell, separator, end cell, separator, end row, row separator. The first
// nonzero status stops the sending.
CvtStatus Host::send_table(const Table& table) {
    CvtStatus st = CVT_OK;
    for (const auto& row : table.rows) {
        for (const auto& cell : row) {
            if (!cell.text.empty() && (st = send(CVT_TOK_TEXT, 0, cell.text))) return st;
            if ((st = send(CVT_TOK_TABLE, CVT_SUB_END_CELL))) return st;
            if ((st = send(CVT_TOK_SEP_CELL, 0))) return st;
        }
        if ((st = send(CVT_TOK_TABLE, CVT_SUB_END_ROW))) return st;
        if ((st = send(CVT_TOK_SEP_ROW, 0))) return st;
    }
    return st;
}

CvtStatus Host::send_tokens(const std::vector<Token>& tokens) {
    for (const auto& t : tokens)
        if (CvtStatus st = send(t)) return st;
    return CVT_OK;
}

CvtStatus Host::finish_export() {
    if (!exportEntry_.second) return kBadArgument;
    CvtStatus st = exportEntry_.second(&rec_.record);
    // Clearing the entry makes later sends, or a second finish, return kBadArgument until another
    // export begins.
    exportEntry_ = CvtEntry{};
    return st;
}

} // namespace convhost
