// Fuzzes the item store's file reader: any bytes either are refused or open as a
// store that can be walked, changed, saved and opened again with the change;
// the translator then runs over whatever the store holds. Each input is tried as
// it is and with its length and checksum fields made right, so that mutations
// reach the structure behind the checksum.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit70/itemstore.h"
#include "macroconv/macroconv.h"

namespace {

std::string store_file() {
    static const std::string f = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                                 "/fuzz_macroconv_store-" + std::to_string(getpid()) + ".db";
    return f;
}

std::vector<WORD> ids_of(BIFHANDLE h, WORD a, WORD b) {
    std::vector<WORD> ids(4);
    WORD count = WORD(ids.size());
    WORD r = BIFExpQueryItems(h, a, b, ids.data(), &count);
    if (r == BIF_ERR_MORE) {
        ids.resize(count);
        r = BIFExpQueryItems(h, a, b, ids.data(), &count);
    }
    if (r != BIF_OK) abort();
    ids.resize(count);
    return ids;
}

std::string name_of(BIFHANDLE h, WORD a, WORD b, WORD id) {
    char name[100];
    if (BIFExpQueryItemName(h, a, b, id, name, sizeof name) != BIF_OK) abort();
    return name;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void check_file(const uint8_t* data, size_t size);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_file(data, size);
    if (size >= 16) {
        std::vector<uint8_t> fixed(data, data + size);
        put_le32(&fixed[8], uint32_t(size - 16));
        put_le32(&fixed[size - 4], crc32(&fixed[12], size - 16));
        check_file(fixed.data(), size);
    }
    return 0;
}

namespace {

void check_file(const uint8_t* data, size_t size) {
    const std::string file = store_file();
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);

    BIFHANDLE h = BIFOpen(file.c_str());
    if (!h) return;
    std::vector<std::string> groups;
    for (WORD g : ids_of(h, 1, BIF_SEL_ALL)) {
        groups.push_back(name_of(h, 1, BIF_SEL_ALL, g));
        if (BIFExpLocateGroup(h, groups.back().c_str()) != g) abort();
        for (WORD s : ids_of(h, BIF_SEL_ALL, g)) {
            name_of(h, BIF_SEL_ALL, g, s);
            for (WORD i : ids_of(h, g, s)) {
                name_of(h, g, s, i);
                char small[8];
                DWORD n = sizeof small;
                WORD r = BIFExpRead(h, g, s, i, BIF_TYPE_TEXT, &n, small);
                if (r != BIF_OK && r != BIF_ERR_MORE) abort();
            }
        }
    }
    WORD g = BIFExpCreateGroup(h, "FUZZ ADDED");
    if (g == BIF_NONE && groups.size() < BIF_MAX_ID) abort();
    if (BIFClose(h) != BIF_OK) abort();
    h = BIFOpen(file.c_str());
    if (!h) abort(); // what was saved must open again
    if (BIFExpLocateGroup(h, "FUZZ ADDED") == BIF_NONE) abort();
    BIFCloseNoSave(h);

    // The translator over this database: each group as a command.
    if (!SetDBName(file.c_str())) abort();
    for (size_t k = 0; k < groups.size() && k < 8; ++k) {
        std::string text = groups[k] + "(1;x:2;\"q\")";
        const char* out = TranslateCommand(text.c_str(), groups[k].c_str());
        if (strnlen(out, 2056) >= 2056) abort();
    }
    unlink(file.c_str());
}

} // namespace
