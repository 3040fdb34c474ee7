// The DIF spreadsheet converter, both directions.
//
// Import reads a DIF file (header topics, then entries of two lines each framed
// by BOT and EOD) and emits the table as text runs, ends of cells and ends of
// rows. Export collects the host's table tokens in a temporary stream, because
// the header carries the table's final column and row counts, and writes the
// whole file in its finish function.
#include <cstring>

#include "converters/driver.h"

namespace {

const uint16_t kFormats[] = {800};

// ---------------------------------------------------------------- import ---

struct ImportWork {
    uint8_t flags;
    uint8_t error;
    uint8_t lineLength;
    uint8_t line[254];
    uint16_t textBytes;
    uint16_t lastStatus;
};
static_assert(sizeof(ImportWork) <= 262);

enum : uint8_t { kLabelRow = 1, kSectionEnded = 2, kFirstBot = 4 };

cvt::Conversion g_in;
// Set once the host refuses a token: nothing more is sent to it.
bool g_hostStopped;

ImportWork& in_work() {
    return *static_cast<ImportWork*>(g_in.record->importWork);
}

bool going(const ImportWork& w) {
    return !(w.flags & kSectionEnded) && !w.error && w.lastStatus == 0;
}

// The next byte, or -1 with the failing status in lastStatus. Once a status
// is pending nothing more is read, so every loop stops on it.
int read_byte(ImportWork& w) {
    if (w.lastStatus) return -1;
    uint8_t b = 0;
    w.lastStatus = g_in.svc.ReadByte(g_in.record->input, &b);
    return w.lastStatus ? -1 : b;
}

// Bytes up to LF; CR dropped; the first 254 others kept. False when the input
// ended before any byte of the line (a missing line, not an empty one).
bool read_line(ImportWork& w) {
    w.lineLength = 0;
    bool any = false;
    for (;;) {
        int b = read_byte(w);
        if (b < 0) return any;
        any = true;
        if (b == '\n') return true;
        if (b == '\r') continue;
        if (w.lineLength < sizeof w.line) w.line[w.lineLength++] = uint8_t(b);
    }
}

void skip_line(ImportWork& w) {
    for (int b = 0; b >= 0 && b != '\n';)
        b = read_byte(w);
}

void skip_through_comma(ImportWork& w) {
    for (int b = 0; b >= 0 && b != ',';)
        b = read_byte(w);
}

int next_nonblank(ImportWork& w) {
    for (;;) {
        int b = read_byte(w);
        if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return b;
    }
}

// The next non-blank byte must be `want`. The end of the input is not a format
// error: it ends the import with the read status.
bool expect(ImportWork& w, char want) {
    int b = next_nonblank(w);
    if (b < 0) return false;
    if (b != want) {
        w.error = 1;
        return false;
    }
    return true;
}

bool line_starts(const ImportWork& w, const char* keyword) {
    size_t n = std::strlen(keyword);
    return w.lineLength >= n && std::memcmp(w.line, keyword, n) == 0;
}

void put(ImportWork& w, uint8_t code, uint8_t sub) {
    if (g_hostStopped) return;
    w.lastStatus = cvt::emit(g_in, code, sub, w.textBytes);
    w.textBytes = 0;
    if (w.lastStatus) g_hostStopped = true;
}

void emit_line(ImportWork& w) {
    if (g_hostStopped) return;
    uint16_t* chars = g_in.chars();
    uint16_t n = 0;
    for (uint8_t i = 0; i < w.lineLength; ++i) {
        uint8_t b = w.line[i];
        if (b == '"') continue;
        chars[n++] = b < 0x80 ? b : g_in.svc.CharFromNative(g_in.record, b);
    }
    w.textBytes = uint16_t(n * 2);
    if (n == 0) return;
    g_in.token().count = n;
    put(w, CVT_TOK_TEXT, 0);
}

void cell_end(ImportWork& w) {
    put(w, CVT_TOK_TABLE, CVT_SUB_END_CELL);
    put(w, CVT_TOK_SEP_CELL, 0);
}

void row_end(ImportWork& w) {
    put(w, CVT_TOK_TABLE, CVT_SUB_END_ROW);
    put(w, CVT_TOK_SEP_ROW, 0);
}

// "0," then the rest of the line and the line after it, which are not used.
void skip_count_topic(ImportWork& w) {
    if (!expect(w, '0') || !expect(w, ',')) return;
    skip_line(w);
    skip_line(w);
}

void header_topic(ImportWork& w) {
    if (!read_line(w)) return; // the input ended
    if (line_starts(w, "TUPLES") || line_starts(w, "VECTORS")) {
        skip_count_topic(w);
    } else if (line_starts(w, "LABEL")) {
        skip_through_comma(w);
        skip_line(w);
        if (!read_line(w)) return;
        emit_line(w);
        cell_end(w);
        w.flags |= kLabelRow;
    } else if (line_starts(w, "DATA")) {
        w.flags |= kSectionEnded;
        skip_count_topic(w);
        if (!w.error && w.lastStatus == 0 && (w.flags & kLabelRow)) row_end(w);
    } else if (line_starts(w, "COMMENT") || line_starts(w, "SIZE") || line_starts(w, "UNITS") ||
               line_starts(w, "PERIODICITY") || line_starts(w, "MAJORSTART") ||
               line_starts(w, "MINORSTART")) {
        skip_through_comma(w);
        skip_line(w);
        skip_line(w);
    } else {
        w.error = 1;
    }
}

void data_entry(ImportWork& w) {
    int c = next_nonblank(w);
    if (c < 0) return;
    if (c == '0') {
        if (!expect(w, ',')) return;
        if (!read_line(w)) return; // the number as written
        emit_line(w);
        cell_end(w);
        skip_line(w); // the value indicator (V, NA, ERROR ...) is not used
    } else if (c == '1') {
        if (!expect(w, ',') || !expect(w, '0')) return;
        skip_line(w);
        if (!read_line(w)) return;
        emit_line(w);
        cell_end(w);
    } else if (c == '-') {
        if (read_byte(w) != '1') return; // not a special entry: ignored
        if (!expect(w, ',')) return;
        skip_line(w);
        if (!read_line(w)) return;
        if (line_starts(w, "EOD")) {
            row_end(w);
            w.flags |= kSectionEnded;
        } else if (line_starts(w, "BOT")) {
            if (w.flags & kFirstBot)
                w.flags &= uint8_t(~kFirstBot);
            else
                row_end(w);
        } else {
            w.error = 1;
        }
    } else {
        w.error = 1;
    }
}

CvtStatus import_run(CvtRecord*) {
    ImportWork& w = in_work();
    g_hostStopped = false;
    read_line(w);
    if (!line_starts(w, "TABLE")) return CVT_ERR_FORMAT;

    // Version topic: "0," then the version; version 1 is followed by the title line.
    if (expect(w, '0') && expect(w, ',')) {
        if (next_nonblank(w) == '1') {
            if (read_line(w) && w.lineLength != 0) w.error = 1;
            skip_line(w);
        }
    }
    while (going(w))
        header_topic(w);
    if (w.error) return CVT_ERR_FORMAT;

    w.flags = uint8_t((w.flags & ~kSectionEnded) | kFirstBot);
    while (going(w))
        data_entry(w);
    return w.error ? CVT_ERR_FORMAT : w.lastStatus;
}

CvtStatus import_close(CvtRecord* record) {
    g_in.svc.FreeMem(&record->importWork);
    return CVT_OK;
}

// ---------------------------------------------------------------- export ---

struct ExportWork {
    uint8_t tempEnded;
    uint8_t mode;
    uint8_t cellLength;
    uint8_t cell[253];
    uint8_t lastTwo[2]; // the older byte first
    int32_t maxColumns;
    int32_t rows;
    int32_t columns;
    CvtHandle temp;
};
static_assert(sizeof(ExportWork) <= 279);

enum : uint8_t { kCollecting = 1, kBotOwed = 2 };
enum : uint8_t { kEndOfCell = 0x12, kEndOfRow = 0x05 };

cvt::Conversion g_out;

ExportWork& out_work() {
    return *static_cast<ExportWork*>(g_out.record->exportWork);
}

CvtStatus put_byte(ExportWork& w, uint8_t b) {
    if (w.mode & kCollecting) {
        w.lastTwo[0] = w.lastTwo[1];
        w.lastTwo[1] = b;
        return g_out.svc.WriteByte(w.temp, b);
    }
    return g_out.svc.WriteByte(g_out.record->output, b);
}

void put_text(ExportWork& w, const char* s) {
    while (*s)
        put_byte(w, uint8_t(*s++));
}

void put_decimal(ExportWork& w, int32_t v) {
    char digits[12];
    int n = 0;
    uint32_t u = v < 0 ? 0 : uint32_t(v);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (n)
        put_byte(w, uint8_t(digits[--n]));
}

// One text character of the host as its DIF byte, or -1 when it is dropped.
int text_byte(uint16_t c) {
    if (c == 0) return -1;
    // The two marker bytes of the temporary stream cannot be cell text.
    if (c == kEndOfCell || c == kEndOfRow) return -1;
    if (c < 0xF000) {
        if (c <= 0x7E) return c;
        uint16_t n = g_out.svc.CharToNative(g_out.record, c);
        return n >= 0x20 && n <= 0x7E ? n : -1;
    }
    return c >= 0xFF04 && c <= 0xFF07 ? ' ' : -1;
}

CvtStatus export_token(CvtRecord*) {
    ExportWork& w = out_work();
    const CvtToken& t = g_out.token();
    CvtStatus st = CVT_OK;
    uint8_t code = t.code;
    if (code == CVT_TOK_TEXT) {
        const uint16_t* chars = g_out.chars();
        for (uint16_t i = 0; i < t.count && st == CVT_OK; ++i) {
            int b = text_byte(chars[i]);
            if (b >= 0) st = put_byte(w, uint8_t(b));
        }
    } else if ((code >= 0x0A && code <= 0x0D) || code == 0x8C || code == 0xA0) {
        st = put_byte(w, ' ');
    } else if (code >= 0xA9 && code <= 0xAB) {
        st = put_byte(w, '-');
    } else if (code == CVT_TOK_TABLE && t.subCode == CVT_SUB_END_CELL) {
        st = put_byte(w, kEndOfCell);
        w.columns += 1;
    } else if (code == CVT_TOK_TABLE && t.subCode == CVT_SUB_END_ROW) {
        if (w.lastTwo[0] != kEndOfCell) { // the last cell was not closed
            st = put_byte(w, kEndOfCell);
            if (st == CVT_OK) st = put_byte(w, ' ');
            w.columns += 1;
        }
        if (st == CVT_OK) st = put_byte(w, kEndOfRow);
        w.rows += 1;
        if (w.columns > w.maxColumns) w.maxColumns = w.columns;
        w.columns = 0;
    }
    return st;
}

// The scan accepts digits, one leading sign (again after an exponent letter
// that follows a digit) and full stops.
bool numeric(const uint8_t* s, uint8_t n) {
    if (n == 0) return false;
    bool digit = false, signAllowed = true;
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            signAllowed = false;
        } else if ((c == '+' || c == '-') && signAllowed) {
            signAllowed = false;
        } else if (c == '.') {
        } else if ((c == 'E' || c == 'D') && digit) {
            signAllowed = true;
        } else {
            return false;
        }
    }
    return true;
}

void put_owed_bot(ExportWork& w) {
    if (!(w.mode & kBotOwed)) return;
    put_text(w, "-1,0\r\nBOT\r\n");
    w.mode &= uint8_t(~kBotOwed);
}

void put_cell(ExportWork& w) {
    put_owed_bot(w);
    bool number = numeric(w.cell, w.cellLength);
    put_text(w, number ? "0," : "1,0\r\n\"");
    for (uint8_t i = 0; i < w.cellLength; ++i)
        put_byte(w, w.cell[i]);
    put_text(w, number ? "\r\nV\r\n" : "\"\r\n");
}

CvtStatus export_finish(CvtRecord* record) {
    ExportWork& w = out_work();
    w.mode &= uint8_t(~kCollecting);
    g_out.svc.SetPos(w.temp, 0, 1);

    put_text(w, "TABLE\r\n0,1\r\n\"QL Data\"\r\nVECTORS\r\n0,");
    put_decimal(w, w.maxColumns);
    put_text(w, "\r\n\"\"\r\nTUPLES\r\n0,");
    put_decimal(w, w.rows);
    put_text(w, "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n");

    w.columns = 0;
    w.cellLength = 0;
    for (;;) {
        uint8_t b = 0, separator = 0;
        if (g_out.svc.ReadByte(w.temp, &b) != CVT_OK) {
            w.tempEnded = 1;
            break;
        }
        if (b == kEndOfCell) {
            w.columns += 1;
            g_out.svc.ReadByte(w.temp, &separator);
            put_cell(w);
            w.cellLength = 0;
        } else if (b == kEndOfRow) {
            g_out.svc.ReadByte(w.temp, &separator);
            for (; w.columns < w.maxColumns; ++w.columns) {
                put_owed_bot(w);
                put_text(w, "0,0\r\nNA\r\n");
            }
            w.mode |= kBotOwed;
            w.columns = 0;
        } else if (w.cellLength < sizeof w.cell) {
            w.cell[w.cellLength++] = b;
        }
    }
    put_text(w, "-1,0\r\nEOD\r\n");

    g_out.svc.CloseTemp(&w.temp);
    g_out.svc.FreeMem(&record->exportWork);
    return CVT_OK;
}

} // namespace

extern "C" {

OC_EXPORT BOOL WINAPI DllMain(void*, DWORD, void*) {
    return TRUE;
}

uint16_t WcvtDrvrListFr(uint16_t* formats, uint16_t capacity) {
    return cvt::list_formats(kFormats, 1, formats, capacity);
}

uint16_t WcvtDrvrListTo(uint16_t* formats, uint16_t capacity) {
    return cvt::list_formats(kFormats, 1, formats, capacity);
}

CvtStatus WcvtDrvrInitFr(CvtRecord* record) {
    g_in.keep(record);
    cvt::install_import(g_in, import_run, import_close);
    return g_in.svc.AllocMem(&record->importWork, 262);
}

CvtStatus WcvtDrvrInitTo(CvtRecord* record) {
    g_out.keep(record);
    cvt::install_export(g_out, export_token, export_finish);
    CvtStatus st = g_out.svc.AllocMem(&record->exportWork, 279);
    if (st) return st;
    ExportWork& w = out_work();
    st = g_out.svc.OpenTemp(&w.temp, 0, 0);
    if (st) {
        // No finish call follows a failed init: the work area goes now.
        g_out.svc.FreeMem(&record->exportWork);
        return st;
    }
    w.mode = kCollecting;
    return CVT_OK;
}

} // extern "C"
