// Tracing: thins the edge map to the runs that can belong to a line, then follows each kept
// run sideways along 8-connected steps and records the path as a line.
#include <algorithm>
#include <cstring>

#include "rx_internal.h"

namespace {

struct Tracer {
    RxMapView e; // the edge map of the pass, thinned here
    RxMapView w; // working copy: the opening edges still to trace
    const RxRaster *raster;
    const RxBitCounts *counts;
    RxSegmentSums sums;

    // Adds the run above the opening edge (y, x) to the sums, up to and including the row of
    // its closing edge in the edge map.
    void Measure(int32_t y, int32_t x) {
        const uint8_t mask = RxCellMask(x);
        const uint8_t *edge = RxCellByte(e, y, x);
        const uint8_t *ink = raster->bits + ptrdiff_t(y) * raster->stride + x;
        for (int32_t row = y + 1; row < e.rows; ++row) {
            edge += e.stride;
            ink += raster->stride;
            sums.heights += 1;
            sums.ink += counts->count[*ink];
            if (*edge & mask)
                return;
        }
    }
};

// The first edge above row y in column x of `w`: its row, or w.rows when the column has none.
int32_t ClosingRow(const RxMapView &w, int32_t y, int32_t x) {
    int32_t row = y + 1;
    while (row < w.rows && !RxTestCell(w, row, x))
        ++row;
    return row;
}

// The rule for the set cells `set` of word i (bytes i to i + 7) of row y of `work`, once the
// words before it are done.
void ThinWord(const RxMapView &e, const RxMapView &w, int32_t y, int32_t i, uint64_t set) {
    const int32_t bytes = static_cast<int32_t>(w.stride);
    uint8_t *row = w.bits + y * w.stride;
    uint8_t *edgeRow = e.bits + y * e.stride;
    const uint64_t above = RxLoadCells(row + w.stride, bytes, i);
    const uint64_t below = RxLoadCells(row - w.stride, bytes, i);
    // The closing edges up to the limit leave `work`; `tall` keeps the runs that have none there.
    const int32_t top = std::min(kRxParams.maxRunHeight, w.rows - 1 - y);
    uint64_t tall = set;
    for (int32_t k = 1; k <= top && tall != 0; ++k) {
        uint8_t *up = row + k * w.stride;
        const uint64_t cells = RxLoadCells(up, bytes, i);
        if ((cells & tall) != 0) {
            RxStoreCells(up, bytes, i, cells & ~tall);
            tall &= ~cells;
        }
    }
    // A run taller than the limit loses its closing edge from both maps, when it has one;
    // without one, it is only dropped when isolated.
    for (uint64_t rest = tall; rest != 0;) {
        const int32_t c = __builtin_clzll(rest);
        const uint64_t bit = uint64_t(1) << (63 - c);
        rest &= ~bit;
        const int32_t x = 8 * i + c;
        const int32_t k = ClosingRow(w, y + top, x);
        if (k < w.rows) {
            RxClearCell(w, k, x);
            RxClearCell(e, k, x);
        } else {
            tall &= ~bit;
        }
    }
    uint64_t rightIn = 0, leftIn = 0;
    if (i + 8 < bytes)
        rightIn = (row[i + 8] | row[i + 8 + w.stride] | row[i + 8 - w.stride]) >> 7;
    if (i > 0)
        leftIn = (row[i - 1] | row[i - 1 + w.stride] | row[i - 1 - w.stride]) & 1u;
    const uint64_t right = (set | above | below) << 1 | rightIn;
    const uint64_t left = ((set & ~tall) | (above & ~set) | below) >> 1 | leftIn << 63;
    const uint64_t isolated = set & ~right & ~left;
    const uint64_t dropped = isolated | tall;
    if (dropped == 0)
        return;
    RxStoreCells(row, bytes, i, set & ~dropped);
    RxStoreCells(edgeRow, bytes, i, RxLoadCells(edgeRow, bytes, i) & ~dropped);
    // An isolated run of ordinary height loses its closing edge from the edge map too: there the
    // first edge above the opening one.
    uint64_t open = isolated & ~tall;
    for (int32_t k = 1; k <= top && open != 0; ++k) {
        uint8_t *up = edgeRow + k * e.stride;
        const uint64_t cells = RxLoadCells(up, bytes, i);
        if ((cells & open) != 0) {
            RxStoreCells(up, bytes, i, cells & ~open);
            open &= ~cells;
        }
    }
}

} // namespace

// The rule, as a sweep over the opening edges of `work` from the bottom row up and left to
// right: an edge whose six neighbours beside it (left and right, in its row and the rows next
// to it) are all gone from `work` is isolated; the closing edge above it always leaves `work`;
// an isolated run leaves both maps, and so does a run taller than the limit.
//
// Made here 64 cells of a row at a time. Along the sweep, the neighbours right of a cell are
// as they were when its row began. Left of a set cell x, a set cell x - 1 cannot have been
// isolated (cell x was its neighbour), so it is kept unless its run is too tall, and the cell
// above x - 1 is gone exactly when it was x - 1's closing edge. So each word's isolated cells
// follow from the row's words at the start and the run heights, with one carried cell from
// the word before (read after that word is done) and one from the word after.
void RxThinEdges(RxCellMap *edges, RxCellMap *work) {
    const RxMapView e(edges);
    const RxMapView w(work);
    const int32_t bytes = static_cast<int32_t>(w.stride);
    for (int32_t y = 1; y + 1 < w.rows; ++y) {
        const uint8_t *row = w.bits + y * w.stride;
        for (int32_t i = 0; i < bytes; i += 8) {
            const uint64_t set = RxLoadCells(row, bytes, i);
            if (set != 0)
                ThinWord(e, w, y, i, set);
        }
    }
}

namespace {

// True when, in one of the four rows from yr up, the three raster bytes right of the segment
// or the three left of it are all full.
bool HasContext(const RxRaster *raster, int32_t yr, int32_t leftBound, int32_t rightBound) {
    const int32_t n = kRxParams.contextBytes;
    for (int32_t r = yr; r < yr + 4; ++r) {
        const uint8_t *row = raster->bits + ptrdiff_t(r) * raster->stride;
        bool right = rightBound + n - 1 < raster->stride;
        for (int32_t i = 0; right && i < n; ++i)
            right = row[rightBound + i] == 0xFF;
        bool left = leftBound - (n - 1) >= 0;
        for (int32_t i = 0; left && i < n; ++i)
            left = row[leftBound - i] == 0xFF;
        if (right || left)
            return true;
    }
    return false;
}

// Removes a short segment without context from the edge map: each cell's opening edge and
// the closing edge above it, walking from the left end as the right trace would.
void Drop(const Tracer &t, int32_t yl, int32_t xl, int32_t rightBound, int32_t y0) {
    const RxMapView e = t.e;
    int32_t y = yl;
    for (int32_t x = xl;; ++x) {
        RxClearCell(e, y, x);
        const int32_t reach = e.rows - 1 - y0;
        for (int32_t j = 1; j <= reach && y + j < e.rows; ++j) {
            if (RxTestCell(e, y + j, x)) {
                RxClearCell(e, y + j, x);
                break;
            }
        }
        if (x + 1 == rightBound || !RxFollowPath(t.w, y, x + 1))
            return;
    }
}

// Clears m cells of a segment from the working copy, from its left end.
void ClearFromWork(const Tracer &t, int32_t yl, int32_t xl, int32_t m) {
    int32_t y = yl;
    for (int32_t x = xl; x < xl + m; ++x) {
        RxClearCell(t.w, y, x);
        RxFollowPath(t.w, y, x + 1); // stays in row y when the path ends
    }
}

// Second sweep: every opening edge still in the working copy starts a segment.
// Returns 1 when a record cannot be allocated.
int Trace(Tracer &t, const RxCellMap *work) {
    const bool done = RxSweepSetCells(work, [&t](int32_t y0, int32_t x0) {
        t.sums = {0, 0};
        int32_t xr = x0, yr = y0;
        t.Measure(yr, xr);
        while (RxFollowPath(t.w, yr, xr + 1)) {
            ++xr;
            t.Measure(yr, xr);
        }
        int32_t xl = x0, yl = y0;
        t.Measure(yl, xl); // the start cell counts twice
        while (RxFollowPath(t.w, yl, xl - 1)) {
            --xl;
            t.Measure(yl, xl);
        }
        const int32_t rightBound = xr + 1;
        const int32_t leftBound = xl - 1;
        const int32_t m = rightBound - leftBound - 1;

        RxLine *line = nullptr;
        bool record = false;
        if (m >= kRxParams.minLongCells) {
            record = true;
            line = RxMakeSegmentRecord(leftBound, yl, rightBound, yr, t.sums, true);
        } else if (HasContext(t.raster, yr, leftBound, rightBound)) {
            if (kRxParams.keepShort != 0) {
                record = true;
                line = RxMakeSegmentRecord(leftBound, yl, rightBound, yr, t.sums, false);
            }
        } else {
            Drop(t, yl, xl, rightBound, y0);
        }
        if (record) {
            if (line == nullptr)
                return false;
            line->next = gRxPassState.lines;
            gRxPassState.lines = line;
        }
        ClearFromWork(t, yl, xl, m);
        return true;
    });
    return done ? 0 : 1;
}

void ReverseLines() {
    RxLine *reversed = nullptr;
    while (gRxPassState.lines != nullptr) {
        RxLine *line = gRxPassState.lines;
        gRxPassState.lines = line->next;
        line->next = reversed;
        reversed = line;
    }
    gRxPassState.lines = reversed;
}

} // namespace

RxLine *RxMakeSegmentRecord(int32_t leftBound, int32_t yl, int32_t rightBound, int32_t yr,
                            const RxSegmentSums &sums, bool longSegment) {
    RxLine *line = RxNew<RxLine>();
    if (line == nullptr)
        return nullptr;
    const int32_t m = rightBound - leftBound - 1;
    line->xStart = 8 * leftBound;
    line->yStart = yl;
    line->xEnd = 8 * rightBound;
    line->yEnd = yr;
    line->length = line->lengthSum = 8 * m;
    if (longSegment)
        line->thickness = static_cast<int32_t>(double(sums.heights) / double(m + 1) + 0.5);
    else
        line->thickness = static_cast<int32_t>(sums.heights / (m + 1));
    const int64_t area = int64_t(line->length) * line->thickness;
    const auto percent = static_cast<int32_t>(double(sums.ink) / double(area) * 100.0);
    line->inkPercent = percent > 100 ? 100 : percent;
    if (!longSegment)
        line->kind = RX_LINE_SHORT;
    else
        line->kind = line->inkPercent >= 80 ? RX_LINE_SOLID : RX_LINE_BROKEN;
    return line;
}

int RxTraceLines(const RxRaster *raster) {
    RxCellMap *edges = gRxPassState.edgeMap;
    if (edges == nullptr)
        return 1;
    RxBitCounts *counts = RxMakeBitCounts();
    if (counts == nullptr)
        return 1;
    RxCellMap *work = RxNew<RxCellMap>();
    if (work != nullptr) {
        *work = *edges;
        work->bits = static_cast<uint8_t *>(RxAlloc(size_t(edges->size)));
    }
    int rc = 1;
    if (work != nullptr && work->bits != nullptr) {
        std::memcpy(work->bits, edges->bits, size_t(edges->size));
        Tracer t = {RxMapView(edges), RxMapView(work), raster, counts, {0, 0}};
        RxThinEdges(edges, work);
        rc = Trace(t, work);
        if (rc == 0) {
            ReverseLines();
            RxMergeSegments();
        }
    }
    if (work != nullptr)
        RxDestroyCellMap(work);
    RxFree(counts);
    return rc;
}
