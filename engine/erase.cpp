// Erasure: removes each listed line from the raster, cell by cell, keeping the ink of strokes
// that come up through the line from below and are at least two pixels wide.
#include "rx_internal.h"

namespace {

struct Eraser {
    uint8_t *bits;
    int32_t stride; // raster bytes per row
    int32_t height;
    const RxCellMap *edges;
    const RxCellMap *starts;

    uint8_t &B(int32_t r, int32_t x) const { return bits[ptrdiff_t(r) * stride + x]; }

    // Clears each ink pixel of B(r, x) that lacks a diagonal neighbour in the row below or a
    // neighbour beside it, reading the bytes as they change.
    void PruneRow(int32_t r, int32_t x) const {
        uint8_t &cur = B(r, x);
        const uint8_t below = B(r - 1, x);
        const bool hasLeft = x > 0;
        const bool hasRight = x + 1 < stride;
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t u = static_cast<uint8_t>(1u << bit);
            if ((cur & u) == 0)
                continue;
            bool diagonal, beside;
            if (bit == 7) {
                const bool leftBelow = hasLeft && (B(r - 1, x - 1) & 0x01);
                const bool leftSame = hasLeft && (B(r, x - 1) & 0x01);
                diagonal = leftBelow || (below & 0x40);
                beside = leftSame || (cur & 0x40);
            } else if (bit == 0) {
                const bool rightBelow = hasRight && (B(r - 1, x + 1) & 0x80);
                const bool rightSame = hasRight && (B(r, x + 1) & 0x80);
                diagonal = (below & 0x02) || rightBelow;
                beside = (cur & 0x02) || rightSame;
            } else {
                const uint8_t sides = static_cast<uint8_t>((u << 1) | (u >> 1));
                diagonal = (below & sides) != 0;
                beside = (cur & sides) != 0;
            }
            if (!(diagonal && beside))
                cur = static_cast<uint8_t>(cur & ~u);
        }
    }

    void EraseSegment(const RxLine *segment) const {
        const int32_t firstCell = segment->xStart / 8 + 1;
        const int32_t lastCell = segment->xEnd / 8 - 1;
        const int32_t yStart = segment->yStart;
        const int32_t rows = edges->rows;
        const bool pruneBelow = 2 < yStart && yStart < height - 2;
        const bool trimAbove = 2 < yStart && yStart < height - 3;
        const bool keepFromBelow = yStart < height - 1;

        int32_t y = yStart;
        if (!RxTestCell(edges, y, firstCell))
            return;
        for (int32_t x = firstCell; x <= lastCell; ++x) {
            // Height of the run above row y; a run 4 or more rows taller than the line, or one
            // without an end in the map, keeps its ink.
            int32_t k = 1;
            bool found = false;
            for (; k < segment->thickness + 4 && y + k < rows; ++k) {
                if (RxTestCell(edges, y + k, x)) {
                    found = true;
                    break;
                }
            }
            if (found) {
                for (int32_t r = y + 1; r <= y + k + 1; ++r) {
                    if (pruneBelow && B(r - 1, x) != 0)
                        PruneRow(r - 1, x);
                    if (trimAbove)
                        B(r + 1, x) &= B(r + 2, x);
                    if (keepFromBelow)
                        B(r, x) &= B(r - 1, x);
                    if (x == firstCell)
                        B(r, x - 1) &= B(r - 2, x - 1);
                    if (x == lastCell && x + 1 < stride)
                        B(r, x + 1) &= B(r - 2, x + 1);
                }
            }
            // Follow the line's lower boundary into the next column.
            RxFollowPath(starts, y, x + 1);
        }
    }
};

} // namespace

int RxEraseLine(RxRaster *raster, const RxLine *segment) {
    const Eraser eraser = {raster->bits, raster->stride, raster->height, gRxPassState.edgeMap,
                           gRxPassState.startEdgeMap};
    eraser.EraseSegment(segment);
    return 0;
}

int RxEraseLines(RxRaster *raster) {
    for (const RxLine *line = gRxPassState.lines; line != nullptr; line = line->next) {
        if ((line->kind & kRxEraseMask) == 0)
            continue;
        if (line->members == nullptr) {
            RxEraseLine(raster, line);
            continue;
        }
        for (const RxLine *member = line->members; member != nullptr; member = member->next)
            RxEraseLine(raster, member);
    }
    return 0;
}
