// The conversion host's streams: numbered handles over byte buffers.
//
// A file stream holds the file's bytes from a base offset on (an input) or
// collects the bytes written (an output, saved to its file on request); a
// temporary stream lives in memory only. Positions come in two modes: mode 1
// counts from the start of the stream, mode 0 from the start of the file the
// stream was taken from (they differ for a stream that begins at a base
// offset inside its file). Reads at the end report CVT_END_OF_STREAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/cvt.h"

namespace convhost {

// Host statuses of the stream and memory services.
inline constexpr CvtStatus kBadHandle = 0x8230;   // no open stream has this handle
inline constexpr CvtStatus kBadArgument = 0x8231; // a position mode or target outside the stream
inline constexpr CvtStatus kNoMemory = 0x8232;
inline constexpr CvtStatus kFileError = 0x8233;   // a file cannot be read or written
inline constexpr CvtStatus kReadOnly = 0x8234;    // a write to an input stream
inline constexpr CvtStatus kBadEncoding = 0x8235; // a re-encoding met a broken escape

struct Stream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t base = 0; // file offset of the stream's first byte
    bool writable = true;
};

// Opens the file's bytes from `base` on as a read-only stream.
CvtStatus open_file(const std::string& path, CvtHandle* handle, uint32_t base = 0);
// A read-only stream over the given bytes.
CvtHandle open_bytes(std::vector<uint8_t> bytes);
// An empty writable stream (an output, or a temporary stream).
CvtHandle open_empty();
// Writes the whole stream to the file (created or truncated).
CvtStatus save_file(CvtHandle handle, const std::string& path);
void close_stream(CvtHandle handle);
Stream* find_stream(CvtHandle handle);
// The number of streams open now (a conversion must leave none behind).
size_t open_stream_count();

} // namespace convhost
