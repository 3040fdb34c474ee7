// Any bytes fed to the DIF import end with a status, never a crash or a read
// out of bounds; and whatever imports cleanly exports to a file that imports
// cleanly again with the same number of rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "convhost/host.h"

using namespace convhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto driver =
        Driver::from_exports(WcvtDrvrListFr, WcvtDrvrListTo, WcvtDrvrInitFr, WcvtDrvrInitTo);
    Host host;
    CvtHandle in = open_bytes(std::vector<uint8_t>(data, data + size));
    CvtStatus st = host.run_import(*driver, 800, in);
    close_stream(in);
    if (st != CVT_OK && st != CVT_ERR_FORMAT && st != CVT_END_OF_STREAM) std::abort();
    if (st != CVT_OK) return 0;

    Host out;
    CvtHandle file = open_empty();
    if (out.begin_export(*driver, 800, file) != CVT_OK) std::abort();
    if (out.send_tokens(host.tokens()) != CVT_OK || out.finish_export() != CVT_OK) std::abort();
    Host again;
    find_stream(file)->writable = false;
    find_stream(file)->pos = 0;
    if (again.run_import(*driver, 800, file) != CVT_OK) std::abort();
    if (again.table().rows.size() != host.table().rows.size()) std::abort();
    close_stream(file);
    return 0;
}
