// Fuzzes RX_Run on any block: the first byte gives the direction bits (all eight, so the
// ignored ones are tried too), the rest is the block, header and size included.
#include "engine_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<uint8_t> block(data + 1, data + size);
    int code = 0;
    RunChecked(block, data[0], code);
    return 0;
}
