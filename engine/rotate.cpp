// Quarter turns of the working raster, eight by eight pixels at a time: eight bytes, one from
// each of eight source rows, form an 8 x 8 block of pixels whose transpose gives one byte of
// each of eight turned rows. Blocks without ink are skipped; the new rows start blank.
#include <cstring>

#include "rx_internal.h"

namespace {

// Transposes an 8 x 8 block of pixels held in a 64-bit word, row k in byte 7 - k (the first
// row in the most significant byte) and column c in bit 7 - c of its byte (leftmost pixel in
// the most significant bit, as in the rows): afterwards byte 7 - c holds column c, its pixel
// of row k in bit 7 - k.
uint64_t Transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Contract: fills `rows` (w rows of newStride bytes) with the raster of `src` (w x h pixels,
// h rows of `stride` bytes) turned by 90 degrees (`quarter`) or by 270. Turned byte j of every
// turned row takes its 8 pixels from 8 source rows: for 90 the rows h - 1 - 8j down to
// h - 8 - 8j, for 270 the rows 8j up to 8j + 7; rows beyond the page give blank pixels. The
// source byte column bx then feeds the turned rows 8bx to 8bx + 7 (90) or w - 1 - 8bx down to
// w - 8 - 8bx (270), of which those outside 0 to w - 1 (the source's pad bits) are left out.
void TurnRows(const uint8_t *src, int32_t w, int32_t h, int32_t stride, bool quarter, uint8_t *rows,
              int32_t newStride) {
    std::memset(rows, 0, size_t(w) * size_t(newStride));
    const int32_t usedBytes = (w + 7) >> 3; // source bytes that hold pixels of the page
    const int32_t wholeBytes = w >> 3;      // source bytes without pad bits
    const ptrdiff_t step = quarter ? newStride : -ptrdiff_t(newStride);
    for (int32_t j = 0; 8 * j < h; ++j) {
        // Row k of the block lands in bit 7 - k of the turned bytes. A row beyond the page
        // reads row 0 of the block again and is masked off.
        const uint8_t *in[8] = {};
        uint64_t keep = 0;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t r = quarter ? h - 1 - 8 * j - k : 8 * j + k;
            const bool inside = r >= 0 && r < h;
            in[k] = inside ? src + size_t(r) * size_t(stride) : in[0];
            if (inside)
                keep |= uint64_t(0xFF) << (56 - 8 * k);
        }
        for (int32_t bx = 0; bx < usedBytes; ++bx) {
            // Eight blocks at once when they are all blank.
            if ((bx & 7) == 0 && bx + 8 <= stride) {
                uint64_t any = 0;
                for (int32_t k = 0; k < 8; ++k)
                    any |= RxLoad64(in[k] + bx);
                if (any == 0) {
                    bx += 7;
                    continue;
                }
            }
            uint64_t block = 0;
            for (int32_t k = 0; k < 8; ++k)
                block = (block << 8) | in[k][bx];
            block &= keep;
            if (block == 0)
                continue;
            block = Transpose8(block);
            // Turned row of column c of the block: 8bx + c (90) or w - 1 - 8bx - c (270).
            const int32_t first = quarter ? 8 * bx : w - 1 - 8 * bx;
            uint8_t *out = rows + ptrdiff_t(first) * newStride + j;
            if (bx < wholeBytes) {
                for (int32_t c = 0; c < 8; ++c, out += step)
                    *out = static_cast<uint8_t>(block >> (56 - 8 * c));
            } else {
                for (int32_t c = 0; c < (w & 7); ++c, out += step)
                    *out = static_cast<uint8_t>(block >> (56 - 8 * c));
            }
        }
    }
}

} // namespace

int RxRotate(RxRaster *raster, double degrees) {
    return RxRotateReusing(raster, degrees, nullptr);
}

// Turns the raster by 90 degrees (anticlockwise as the page is seen) or by 270 degrees (back).
// With `spare`, the new rows go into its block when it is large enough, and the old rows
// become the spare block instead of being released. Returns 1, with the raster unchanged,
// when the new rows cannot be allocated; other angles are never asked for and are refused the
// same way.
int RxRotateReusing(RxRaster *raster, double degrees, RxRows *spare) {
    const bool quarter = degrees == 90.0;
    if (!quarter && degrees != 270.0)
        return 1;
    const int32_t w = raster->width;
    const int32_t h = raster->height;
    const int32_t newStride = RxStride(h);
    const int64_t newSize = int64_t(w) * newStride;
    if (newSize > INT32_MAX)
        return 1;

    uint8_t *rows = nullptr;
    if (spare != nullptr && spare->bits != nullptr && spare->size >= uint32_t(newSize)) {
        rows = spare->bits;
        spare->bits = nullptr;
        spare->size = 0;
    } else {
        rows = static_cast<uint8_t *>(RxAllocUnfilled(size_t(newSize)));
        if (rows == nullptr)
            return 1;
    }
    TurnRows(raster->bits, w, h, raster->stride, quarter, rows, newStride);

    if (spare != nullptr) {
        RxFree(spare->bits);
        spare->bits = raster->bits;
        spare->size = raster->size;
    } else {
        RxFree(raster->bits);
    }
    raster->bits = rows;
    raster->size = uint32_t(newSize);
    raster->stride = newStride;
    raster->width = h;
    raster->height = raster->rows = w;
    return 0;
}
