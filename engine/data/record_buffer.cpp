// The caller's receiving record for reads.
#include "engine/node.h"

// Sets up, partly resets and releases a receiving record that owns two node pools, records and
// work.
void record_buffer_init(RecordBuffer* buffer, uint16_t block_size) {
    if (!buffer) return;
    pool_init(&buffer->records, block_size ? block_size : 1024);
    pool_init(&buffer->work, 685);
    buffer->tree = nullptr;
    buffer->count = 0;
    buffer->callback = nullptr;
    buffer->user = nullptr;
    buffer->no_retry = 0;
}

void record_buffer_reset(RecordBuffer* buffer, uint8_t what) {
    if (!buffer) return;
    // what is a set of bits: 3 resets both pools and keeps count. tree is dropped together with
    // the records pool.
    if (what & 1) {
        pool_reset(&buffer->records, nullptr);
        buffer->tree = nullptr;
    }
    if (what & 2) pool_reset(&buffer->work, nullptr);
    if (what & 4) buffer->count = 0;
}

void record_buffer_free(RecordBuffer* buffer) {
    if (!buffer) return;
    pool_free(&buffer->records);
    pool_free(&buffer->work);
    buffer->tree = nullptr;
    buffer->count = 0;
}
