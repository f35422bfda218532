// Fuzzes RX_Run and RX_RunWithOptions on valid one-bit pages, so that tracing, merging,
// erasure, crossing repair, edge rules, thick rules and short dashes are reached.
// The input: width - 1 (the low ten bits of two bytes, little-endian; of the second byte
// bit 2 runs with options, bits 3 to 5 give the first three option flags, bit 6 the short-dash
// flag), height - 1 (one byte), a
// byte of choices (bits 0-1 the direction bits, bit 2 rows stored top-down, bit 3 palette
// black then white, bit 4 pad bits kept as given rather than cleared, bits 5-7 passed on as
// direction bits the engine ignores), then the rows as stored, short input padded with background.
// Besides what every run promises, a valid page must be taken; erasure only ever clears ink,
// so every ink pixel of the result was ink in the page; and without direction bits the result
// is the page itself, with ink as 1 (pad bits included, except with edge rules).
#include <algorithm>

#include "engine_checks.h"

namespace {

bool Ink(const std::vector<uint8_t> &rows, uint64_t stride, uint32_t x, uint32_t row) {
    return (rows[row * stride + x / 8] & (0x80 >> (x % 8))) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    const uint32_t width = 1 + ((data[0] | data[1] << 8) & 1023);
    const uint32_t height = 1 + data[2];
    const int directions = data[3] & 3;
    const bool topDown = (data[3] & 4) != 0;
    const bool inkFirst = (data[3] & 8) != 0;
    const bool keepPad = (data[3] & 16) != 0;
    const bool withOptions = (data[1] & 4) != 0;
    const RxOptions options = {int(sizeof(RxOptions)),
                               ((data[1] >> 3) & 7) | ((data[1] & 64) != 0 ? RX_SHORT_DASHES : 0)};
    const uint64_t stride = (uint64_t(width) + 31) / 32 * 4;

    // The page with ink as 1, bottom row first.
    std::vector<uint8_t> page(stride * height, 0);
    const size_t given = std::min<size_t>(size - 4, page.size());
    std::copy(data + 4, data + 4 + given, page.begin());
    if (!keepPad)
        for (uint32_t r = 0; r < height; ++r)
            for (uint64_t x = width; x < stride * 8; ++x)
                page[r * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));

    const std::vector<uint8_t> dib = DibOfPage(page, width, height, topDown, inkFirst);

    int code = 0;
    const std::vector<uint8_t> result =
        RunChecked(dib, directions | (data[3] & ~31), code, withOptions ? &options : nullptr);
    FUZZ_CHECK(code == RX_OK);
    const std::vector<uint8_t> rows(result.begin() + 48, result.end());
    // A run with edge rules works on the page framed with white, so the pad bits of its
    // result are background whatever the page's were.
    const bool edgeRules = withOptions && (options.flags & RX_EDGE_RULES) != 0;
    if (directions == 0 && !edgeRules) {
        FUZZ_CHECK(rows == page); // pad bits included
        return 0;
    }
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x)
            FUZZ_CHECK(directions == 0 ? Ink(rows, stride, x, r) == Ink(page, stride, x, r)
                                       : !Ink(rows, stride, x, r) || Ink(page, stride, x, r));
    return 0;
}
