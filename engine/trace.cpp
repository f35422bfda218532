// Tracing: thins the edge map to the runs that can belong to a line, then follows each kept
// run sideways along 8-connected steps and records the path as a line.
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

// First sweep: drops from both maps every run without a neighbour at its side and every run
// taller than the thickness limit; leaves in w the opening edges of the kept runs only.
void Thin(const Tracer &t, const RxCellMap *work) {
    const RxMapView w = t.w;
    const RxMapView e = t.e;
    RxSweepSetCells(work, [w, e](int32_t y, int32_t x) {
        const bool isolated = !(RxTestCell(w, y, x + 1) || RxTestCell(w, y + 1, x + 1) ||
                                RxTestCell(w, y - 1, x + 1) || RxTestCell(w, y, x - 1) ||
                                RxTestCell(w, y + 1, x - 1) || RxTestCell(w, y - 1, x - 1));
        if (isolated) {
            RxClearCell(w, y, x);
            RxClearCell(e, y, x);
        }
        int32_t k = 1;
        while (y + k < w.rows && !RxTestCell(w, y + k, x))
            ++k;
        if (y + k >= w.rows)
            return true; // no closing edge: cannot happen on a map built from a cell map
        RxClearCell(w, y + k, x);
        if (isolated)
            RxClearCell(e, y + k, x);
        if (k > kRxParams.maxRunHeight) {
            RxClearCell(w, y, x);
            RxClearCell(e, y, x);
            RxClearCell(e, y + k, x);
        }
        return true;
    });
}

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
        Thin(t, work);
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
