// Erasure: removes each listed line from the raster, cell by cell, keeping the ink of strokes
// that come up through the line from below and are at least two pixels wide.
#include <algorithm>
#include <cstring>

#include "rx_internal.h"

namespace {

// The ink pixels of byte `cur` that lack a diagonal neighbour in the byte below or a neighbour
// beside it, all eight tested on the bytes as they are; `left*` and `right*` are the pixels
// next to the byte in its row and in the row below (0 or 1).
unsigned Unsupported(unsigned cur, unsigned below, unsigned leftSame, unsigned leftBelow,
                     unsigned rightSame, unsigned rightBelow) {
    const unsigned diagonal = below << 1 | below >> 1 | leftBelow << 7 | rightBelow;
    const unsigned beside = cur << 1 | cur >> 1 | leftSame << 7 | rightSame;
    return cur & ~(diagonal & beside) & 0xFFu;
}

struct Eraser {
    uint8_t *bits;
    int32_t stride; // raster bytes per row
    int32_t height;
    RxMapView edges;
    RxMapView starts;

    // Clears each ink pixel of the byte at `cur` (byte x of its row) that lacks a diagonal
    // neighbour in the row below or a neighbour beside it, reading the bytes as they change.
    void PruneRow(uint8_t *cur, int32_t x) {
        const uint8_t *below = cur - stride;
        const bool hasLeft = x > 0;
        const bool hasRight = x + 1 < stride;
        const unsigned leftBelow = hasLeft ? below[-1] & 0x01u : 0;
        const unsigned leftSame = hasLeft ? cur[-1] & 0x01u : 0;
        const unsigned rightBelow = hasRight ? below[1] >> 7 : 0;
        const unsigned rightSame = hasRight ? cur[1] >> 7 : 0;
        // Most bytes keep every pixel: then no test reads a pixel this byte has lost, and the
        // tests of all eight pixels can be made at once on the bytes as they are.
        if (Unsupported(*cur, *below, leftSame, leftBelow, rightSame, rightBelow) == 0)
            return;
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t u = static_cast<uint8_t>(1u << bit);
            if ((*cur & u) == 0)
                continue;
            bool hasDiagonal, hasBeside;
            if (bit == 7) {
                hasDiagonal = leftBelow != 0 || (*below & 0x40);
                hasBeside = leftSame != 0 || (*cur & 0x40);
            } else if (bit == 0) {
                hasDiagonal = (*below & 0x02) || rightBelow != 0;
                hasBeside = (*cur & 0x02) || rightSame != 0;
            } else {
                const uint8_t sides = static_cast<uint8_t>((u << 1) | (u >> 1));
                hasDiagonal = (*below & sides) != 0;
                hasBeside = (*cur & sides) != 0;
            }
            if (!(hasDiagonal && hasBeside))
                *cur = static_cast<uint8_t>(*cur & ~u);
        }
    }

    // Cell x of a segment with pruning, trimming and keeping on, away from the segment's ends,
    // whose run above row y is k rows tall (q at byte x of row y), when no pixel is pruned.
    // Row by row from y to y + k, the byte would be pruned as it stands once the rows below it
    // are done; when none of them loses a pixel, each row from y + 1 to y + k + 1 becomes its
    // byte and the one above it (its trimming), kept from the row below, and row y + k + 2 is
    // trimmed. False, with nothing written, when some pixel would be pruned.
    bool EraseWithoutPruning(uint8_t *q, int32_t k) {
        const ptrdiff_t s = stride;
        unsigned below = q[-s];
        unsigned belowLeft = q[-s - 1] & 0x01u, belowRight = q[-s + 1] >> 7u;
        unsigned cur = q[0];
        unsigned lost = 0;
        const uint8_t *row = q;
        for (int32_t j = 0; j <= k; ++j, row += s) {
            const unsigned left = row[-1] & 0x01u, right = row[1] >> 7u;
            lost |= Unsupported(cur, below, left, belowLeft, right, belowRight);
            below = cur;
            belowLeft = left;
            belowRight = right;
            cur &= row[s] & (j == 0 ? 0xFFu : row[2 * s]);
        }
        if (lost != 0)
            return false;
        unsigned kept = q[0];
        uint8_t *out = q;
        for (int32_t j = 0; j <= k; ++j, out += s) {
            kept &= out[s] & (j == 0 ? 0xFFu : out[2 * s]);
            out[s] = static_cast<uint8_t>(kept);
        }
        out[s] &= out[2 * s];
        return true;
    }

    // Zeroes bytes a to b - 1 of raster rows y + 1 to y + k + 1 and, with `trim`, makes those
    // of row y + k + 2 keep only what row y + k + 3 has: the cells that need no pixel rules.
    void ClearRun(int32_t y, int32_t a, int32_t b, int32_t k, bool trim) {
        if (a == b)
            return;
        const ptrdiff_t s = stride;
        uint8_t *row = bits + (y + 1) * s + a;
        for (int32_t r = 0; r <= k; ++r, row += s)
            std::memset(row, 0, size_t(b - a));
        if (trim)
            for (int32_t c = 0; c < b - a; ++c)
                row[c] &= row[s + c];
    }

    // What a segment's erasure does at its cells, the same all along it.
    struct Rules {
        int32_t firstCell, lastCell;
        int32_t kEnd; // runs are found up to k = kEnd - 1 rows above the path
        bool pruneBelow, trimAbove, keepFromBelow;
    };

    // Cells x to x + n - 1 of a segment (n at most 64 - x mod 8), all on row y of its path.
    // Each cell's run above row y is k rows tall, the first k with an edge in the map; a run 4
    // or more rows taller than the line, or one without an end in the map, keeps its ink. A
    // cell changes only its own byte column, and reads its neighbours' only when it needs the
    // pixel rules; so the cells without those rules go together, in runs between the others.
    void EraseCells(const Rules &rules, int32_t y, int32_t x, int32_t n) {
        const ptrdiff_t s = stride;

        // Cell x + j in bit 63 - j; kOf[j] its run's height when found.
        const uint64_t cells = ~uint64_t(0) << (64 - n);
        const int32_t mapBytes = static_cast<int32_t>(edges.stride);
        const int32_t kEnd = std::min(rules.kEnd, edges.rows - y);
        const uint8_t *edgeRow = edges.bits + y * edges.stride;
        int32_t kOf[64];
        uint64_t found = 0;
        for (int32_t k = 1; k < kEnd && found != cells; ++k) {
            const uint64_t ends =
                (RxLoadCells(edgeRow + k * edges.stride, mapBytes, x >> 3) << (x & 7)) & cells &
                ~found;
            for (uint64_t m = ends; m != 0; m &= m - 1)
                kOf[63 - __builtin_ctzll(m)] = k;
            found |= ends;
        }

        const uint8_t *below = bits + y * s;        // raster row y
        int32_t runStart = x, runEnd = x, runK = 0; // the cells still to clear together
        for (int32_t j = 0; j < n; ++j) {
            if ((found & (uint64_t(1) << (63 - j))) == 0)
                continue;
            const int32_t cx = x + j, k = kOf[j];
            // Away from the segment's ends, with keeping on, no ink below the run: nothing is
            // pruned, each row from y + 1 to y + k + 1 keeps the nothing of the row below it,
            // and only the last row trimmed, y + k + 2, keeps what it had.
            const bool inner = rules.keepFromBelow && cx != rules.firstCell && cx != rules.lastCell;
            if (inner && below[cx] == 0) {
                if (runEnd == cx && runStart < runEnd && k == runK) {
                    ++runEnd;
                    continue;
                }
                ClearRun(y, runStart, runEnd, runK, rules.trimAbove);
                runStart = cx;
                runEnd = cx + 1;
                runK = k;
                continue;
            }
            ClearRun(y, runStart, runEnd, runK, rules.trimAbove);
            runStart = runEnd = cx + 1;
            // Byte cx of raster row r, from r = y + 1 up to y + k + 1.
            uint8_t *p = bits + (y + 1) * s + cx;
            if (inner && rules.pruneBelow && rules.trimAbove && EraseWithoutPruning(p - s, k))
                continue;
            // Some pixel may be pruned: row by row, the rules pixel by pixel.
            for (int32_t r = y + 1; r <= y + k + 1; ++r, p += s) {
                if (rules.pruneBelow && p[-s] != 0)
                    PruneRow(p - s, cx);
                if (rules.trimAbove)
                    p[s] &= p[2 * s];
                if (rules.keepFromBelow)
                    p[0] &= p[-s];
                if (cx == rules.firstCell)
                    p[-1] &= p[-2 * s - 1];
                if (cx == rules.lastCell && cx + 1 < stride)
                    p[1] &= p[-2 * s + 1];
            }
        }
        ClearRun(y, runStart, runEnd, runK, rules.trimAbove);
    }

    void EraseSegment(const RxLine *segment) {
        const int32_t yStart = segment->yStart;
        const Rules rules = {segment->xStart / 8 + 1,
                             segment->xEnd / 8 - 1,
                             segment->thickness + 4,
                             2 < yStart && yStart < height - 2,
                             2 < yStart && yStart < height - 3,
                             yStart < height - 1};
        if (!RxTestCell(edges, yStart, rules.firstCell))
            return;
        // The line's lower boundary, followed from column to column.
        RxWalkPath(starts, yStart, rules.firstCell, rules.lastCell,
                   [this, &rules](int32_t y, int32_t x, int32_t n) { EraseCells(rules, y, x, n); });
    }
};

} // namespace

void RxEraseLine(const RxPassState *state, RxRaster *raster, const RxLine *segment) {
    Eraser eraser = {raster->bits, raster->stride, raster->height, RxMapView(state->edgeMap),
                     RxMapView(state->startEdgeMap)};
    eraser.EraseSegment(segment);
}

void RxEraseLines(const RxPassState *state, RxRaster *raster) {
    for (const RxLine *line = state->lines; line != nullptr; line = line->next) {
        if ((line->kind & kRxEraseMask) != 0)
            RxForEachSegment(line, [&](const RxLine *s) { RxEraseLine(state, raster, s); });
    }
}

void RxLinePathRows(const RxPassState *state, const RxLine *line, int32_t &low, int32_t &high,
                    int32_t &thickness) {
    const RxMapView starts(state->startEdgeMap);
    low = high = (line->members != nullptr ? line->members : line)->yStart;
    thickness = line->thickness;
    RxForEachSegment(line, [&](const RxLine *s) {
        low = std::min(low, s->yStart);
        high = std::max(high, s->yStart);
        thickness = std::max(thickness, s->thickness);
        RxWalkPath(starts, s->yStart, s->xStart / 8 + 1, s->xEnd / 8 - 1,
                   [&low, &high](int32_t y, int32_t, int32_t) {
                       low = std::min(low, y);
                       high = std::max(high, y);
                   });
    });
}

void RxMarkPathRows(const RxPassState *state, uint8_t *changed, int32_t rows, int32_t below,
                    int32_t above, bool thicknessBelow) {
    for (const RxLine *line = state->lines; line != nullptr; line = line->next) {
        if ((line->kind & kRxEraseMask) == 0)
            continue;
        int32_t low = 0, high = 0, thickness = 0;
        RxLinePathRows(state, line, low, high, thickness);
        const int32_t from = std::max(low - below - (thicknessBelow ? thickness : 0), 0);
        const int32_t to = std::min(high + thickness + above, rows - 1);
        for (int32_t row = from; row <= to; ++row)
            changed[row] = 1;
    }
}

// A segment's erasure writes, at each cell of its path on row y, rows y to y + k + 2 with
// k < thickness + 4: so rows from the path's lowest row to five rows above its highest plus the
// thickness.
void RxMarkErasedRows(const RxPassState *state, uint8_t *changed, int32_t rows) {
    RxMarkPathRows(state, changed, rows, 0, 5, false);
}
