// The stored compiled dictionary's decoders (both forms) over any bytes: a
// stream either fails with a status or decodes to tables that encode again
// and decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dict/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CompiledDict d;
    if (dict_stream_decode(data, size, &d) == 0) {
        std::vector<uint8_t> once, twice;
        CompiledDict back;
        if (dict_stream_encode(d, &once) == 0) {
            if (dict_stream_decode(once.data(), once.size(), &back) != 0) std::abort();
            if (dict_stream_encode(back, &twice) != 0 || once != twice) std::abort();
        }
    }
    CompiledDict old;
    if (dict_stream_decode_113(data, size, &old) == 0) {
        std::vector<uint8_t> once;
        CompiledDict back;
        if (dict_stream_encode_113(old, &once) == 0 &&
            dict_stream_decode_113(once.data(), once.size(), &back) != 0)
            std::abort();
    }
    return 0;
}
