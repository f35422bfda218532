// Quarter turns of the working raster, run by run: each turned row is fed by one source
// column, whose changes of pixel value go into a transition list; every ink run is then set
// into the new, blank row with byte masks.
#include "rx_internal.h"

namespace {

constexpr int32_t kListEntries = 4096;

// Module-level state of the rotation in progress (one rotation at a time per process).
int32_t gTransitionStore[kListEntries];
int32_t *gTransitions = gTransitionStore;
const uint8_t *gSourceRows = nullptr;
int32_t gSourceStride = 0;
int32_t gSourceHeight = 0;

const uint8_t kStartMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
const uint8_t kEndMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// Walks gSourceHeight pixels of source column `column` from `firstRow`, `rowStep` rows a
// step, and lists 0, the step of every change of value (from background), and the length.
int32_t RxCollectTransitions(int32_t column, int32_t firstRow, int32_t rowStep) {
    int32_t n = 0;
    gTransitions[n++] = 0;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (column & 7));
    const ptrdiff_t step = ptrdiff_t(rowStep) * gSourceStride;
    ptrdiff_t offset = ptrdiff_t(firstRow) * gSourceStride + (column >> 3);
    bool current = false;
    for (int32_t i = 0; i < gSourceHeight; ++i, offset += step) {
        const bool ink = (gSourceRows[offset] & mask) != 0;
        if (ink != current) {
            gTransitions[n++] = i;
            current = ink;
        }
    }
    gTransitions[n++] = gSourceHeight;
    return n;
}

// Sets pixels a to b - 1 of `row`; the others keep their value.
void RxFillSpan(uint8_t *row, int32_t a, int32_t b) {
    if (b - 8 * (a >> 3) < 8) {
        row[a >> 3] |= kStartMask[a & 7] & kEndMask[b & 7];
        return;
    }
    if ((a & 7) != 0)
        row[a >> 3] |= kStartMask[a & 7];
    for (int32_t i = (a + 7) >> 3; i < (b >> 3); ++i)
        row[i] = 0xFF;
    if ((b & 7) != 0)
        row[b >> 3] |= kEndMask[b & 7];
}

} // namespace

// Turns the raster by 90 degrees (anticlockwise as the page is seen) or by 270 degrees (back).
// Returns 1, with the raster unchanged, when the new rows cannot be allocated; other angles
// are never asked for and are refused the same way.
int RxRotate(RxRaster *raster, double degrees) {
    const bool quarter = degrees == 90.0;
    if (!quarter && degrees != 270.0)
        return 1;
    const int32_t w = raster->width;
    const int32_t h = raster->height;
    const int32_t newStride = RxStride(h);
    const int64_t newSize = int64_t(w) * newStride;
    if (newSize > INT32_MAX)
        return 1;

    // A walk of h steps can change value h times: beside the leading 0 and the closing
    // length the list must hold h entries, more than the fixed list has room for on tall pages.
    int32_t *bigList = nullptr;
    if (int64_t(h) + 2 > kListEntries) {
        bigList = static_cast<int32_t *>(RxAlloc((size_t(h) + 2) * sizeof(int32_t)));
        if (bigList == nullptr)
            return 1;
    }
    auto *rows = static_cast<uint8_t *>(RxAlloc(size_t(newSize)));
    if (rows == nullptr) {
        RxFree(bigList);
        return 1;
    }

    gTransitions = bigList != nullptr ? bigList : gTransitionStore;
    gSourceRows = raster->bits;
    gSourceStride = raster->stride;
    gSourceHeight = h;
    for (int32_t r = 0; r < w; ++r) {
        const int32_t n =
            quarter ? RxCollectTransitions(r, h - 1, -1) : RxCollectTransitions(w - 1 - r, 0, 1);
        uint8_t *row = rows + size_t(r) * size_t(newStride);
        for (int32_t j = 1; j + 1 < n; j += 2)
            RxFillSpan(row, gTransitions[j], gTransitions[j + 1]);
    }
    gTransitions = gTransitionStore;
    gSourceRows = nullptr;
    RxFree(bigList);

    RxFree(raster->bits);
    raster->bits = rows;
    raster->size = uint32_t(newSize);
    raster->stride = newStride;
    raster->width = h;
    raster->height = raster->rows = w;
    return 0;
}
