// Tracing: thins the edge map to the runs that can belong to a line, then follows each kept
// run sideways along 8-connected steps and records the path as a line.
#include <algorithm>
#include <climits>
#include <cstring>

#include "rx_internal.h"

namespace {

// For each set of eight cells (cell j in bit 0x80 >> j), the eight raster bytes of those cells
// as read by RxLoad64: 0xFF in the byte of each cell of the set.
struct ByteMasks {
    uint64_t mask[256];
    constexpr ByteMasks() : mask() {
        for (int v = 0; v < 256; ++v)
            for (int j = 0; j < 8; ++j)
                if (v & (0x80 >> j)) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                    mask[v] |= uint64_t(0xFF) << (8 * j);
#else
                    mask[v] |= uint64_t(0xFF) << (56 - 8 * j);
#endif
                }
    }
};
constexpr ByteMasks kByteMasks;

// Ink pixels (1 bits) of eight raster bytes.
int64_t InkOf(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int64_t((v * 0x0101010101010101ull) >> 56);
}

// Columns from c on where a path in row y of `w` goes straight on: the cell below is empty
// and the cell in row y set, so RxFollowPath stays in row y and finds it.
int32_t StraightFrom(const RxMapView &w, int32_t y, int32_t c) {
    return RxColumnsFrom(w, y, c, INT32_MAX,
                         [](uint64_t below, uint64_t same, uint64_t) { return ~below & same; });
}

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

    // Measure for each of the n cells from (y, x) rightward, eight cells a row at a time: the
    // cells whose run still goes on count their row's height and raster bytes together.
    void MeasureRow(int32_t y, int32_t x, int32_t n) {
        const int32_t bytes = static_cast<int32_t>(e.stride);
        for (; n > 0; x += 8, n -= 8) {
            // Cell x + j in bit 0x80 >> j.
            unsigned open = (0xFF00u >> (n < 8 ? n : 8)) & 0xFFu;
            const uint8_t *edge = e.bits + y * e.stride;
            const uint8_t *ink = raster->bits + ptrdiff_t(y) * raster->stride + x;
            const bool whole = x + 8 <= raster->stride;
            for (int32_t row = y + 1; row < e.rows && open != 0; ++row) {
                edge += e.stride;
                ink += raster->stride;
                sums.heights += counts->count[open];
                if (whole) {
                    sums.ink += InkOf(RxLoad64(ink) & kByteMasks.mask[open]);
                } else {
                    for (int32_t j = 0; j < 8; ++j)
                        if (open & (0x80u >> j))
                            sums.ink += counts->count[ink[j]];
                }
                open &= ~unsigned(RxLoadCells(edge, bytes, x >> 3) << (x & 7) >> 56);
            }
        }
    }

    // Follows the path of opening edges in `w` from (y, x) rightward to its end, which y and x
    // become; with `measure`, adds the run of each cell after the first to the sums.
    void WalkRight(int32_t &y, int32_t &x, bool measure) {
        for (;;) {
            const int32_t n = StraightFrom(w, y, x + 1);
            if (measure)
                MeasureRow(y, x + 1, n);
            x += n;
            if (!RxFollowPath(w, y, x + 1))
                return;
            ++x;
            if (measure)
                Measure(y, x);
        }
    }
    // The same leftward.
    void WalkLeft(int32_t &y, int32_t &x, bool measure) {
        while (RxFollowPath(w, y, x - 1)) {
            --x;
            if (measure)
                Measure(y, x);
        }
    }

    // The sums of the segment whose walks start at (y0, x0): each cell's run once, the start
    // cell's twice.
    void MeasureSegment(int32_t y0, int32_t x0) {
        sums = {0, 0};
        Measure(y0, x0);
        sums = {2 * sums.heights, 2 * sums.ink};
        int32_t y = y0, x = x0;
        WalkRight(y, x, true);
        y = y0;
        x = x0;
        WalkLeft(y, x, true);
    }
};

// The first edge above row y in column x of `w`: its row, or w.rows when the column has none.
int32_t ClosingRow(const RxMapView &w, int32_t y, int32_t x) {
    int32_t row = y + 1;
    while (row < w.rows && !RxTestCell(w, row, x))
        ++row;
    return row;
}

// Clears, in each column of `mask` (64 cells from byte i of a map row), the first set cell of
// the rows 1 to `top` above `row`; returns the columns of `mask` that had none there.
uint64_t ClearFirstAbove(uint8_t *row, ptrdiff_t stride, int32_t bytes, int32_t i, int32_t top,
                         uint64_t mask) {
    for (int32_t k = 1; k <= top && mask != 0; ++k) {
        uint8_t *up = row + k * stride;
        const uint64_t cells = RxLoadCells(up, bytes, i);
        if ((cells & mask) != 0) {
            RxStoreCells(up, bytes, i, cells & ~mask);
            mask &= ~cells;
        }
    }
    return mask;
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
    uint64_t tall = ClearFirstAbove(row, w.stride, bytes, i, top, set);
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
    ClearFirstAbove(edgeRow, e.stride, bytes, i, top, isolated & ~tall);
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
        // The rule for a word changes no other word of its row.
        for (int32_t base = 0; base < bytes; base += 8 * 64) {
            for (uint64_t words = RxWordsWithCells(row, bytes, base); words != 0;
                 words &= words - 1) {
                const int32_t i = base + 8 * __builtin_ctzll(words);
                ThinWord(e, w, y, i, RxLoadCells(row, bytes, i));
            }
        }
    }
}

namespace {

// True when the n raster bytes from p on are all full.
bool AllFull(const uint8_t *p, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (p[i] != 0xFF)
            return false;
    return true;
}

// True when, in one of the four rows from yr up, the three raster bytes right of the segment
// or the three left of it are all full.
bool HasContext(const RxRaster *raster, int32_t yr, int32_t leftBound, int32_t rightBound) {
    const int32_t n = kRxParams.contextBytes;
    const bool right = rightBound + n - 1 < raster->stride;
    const bool left = leftBound - (n - 1) >= 0;
    const uint8_t *row = raster->bits + ptrdiff_t(yr) * raster->stride;
    for (int32_t r = 0; r < 4; ++r, row += raster->stride) {
        if (right && AllFull(row + rightBound, n))
            return true;
        if (left && AllFull(row + leftBound - (n - 1), n))
            return true;
    }
    return false;
}

// Removes a short segment without context, cells xl to rightBound - 1, from the edge map:
// each cell's opening edge and the closing edge above it, walking from the left end as the
// right trace would; and clears it from the working copy as ClearFromWork would. The two walks
// are one: RxFollowPath reads only the next column, which neither has changed yet. The edge map
// walk ends where the path does.
void Drop(const Tracer &t, int32_t yl, int32_t xl, int32_t rightBound, int32_t y0) {
    const RxMapView e = t.e;
    bool dropping = true;
    int32_t y = yl;
    for (int32_t x = xl; x < rightBound; ++x) {
        if (dropping) {
            RxClearCell(e, y, x);
            const int32_t reach = e.rows - 1 - y0;
            for (int32_t j = 1; j <= reach && y + j < e.rows; ++j) {
                if (RxTestCell(e, y + j, x)) {
                    RxClearCell(e, y + j, x);
                    break;
                }
            }
        }
        RxClearCell(t.w, y, x);
        dropping = RxFollowPath(t.w, y, x + 1) && dropping;
    }
}

// Clears m cells of a segment from the working copy, from its left end, following the path
// as RxFollowPath does from each cell (it stays in row y when the path ends). Where the path
// stays in its row, the cells go together.
void ClearFromWork(const Tracer &t, int32_t yl, int32_t xl, int32_t m) {
    const int32_t bytes = static_cast<int32_t>(t.w.stride);
    const int32_t end = xl + m;
    int32_t y = yl;
    for (int32_t x = xl; x < end; ++x) {
        const int32_t n = 1 + RxStayFrom(t.w, y, x + 1, end - x - 1);
        uint8_t *row = t.w.bits + y * t.w.stride;
        // Cells x to x + n - 1, in words of up to 64 from cell 8i on.
        for (int32_t from = x, to = x + n; from < to;) {
            const int32_t i = from >> 3, shift = from & 7;
            const int32_t count = std::min(to - from, 64 - shift);
            const uint64_t span = (~uint64_t(0) << (64 - count)) >> shift;
            RxStoreCells(row, bytes, i, RxLoadCells(row, bytes, i) & ~span);
            from += count;
        }
        x += n - 1;
        RxFollowPath(t.w, y, x + 1);
    }
}

// Second sweep: every opening edge still in the working copy starts a segment.
// Returns 1 when a record cannot be allocated.
int Trace(RxPassState *state, Tracer &t, const RxCellMap *work) {
    const bool done = RxSweepSetCells(work, [state, &t](int32_t y0, int32_t x0) {
        // The walks find the segment's ends; only a segment that is recorded is measured.
        int32_t xr = x0, yr = y0;
        t.WalkRight(yr, xr, false);
        int32_t xl = x0, yl = y0;
        t.WalkLeft(yl, xl, false);
        const int32_t rightBound = xr + 1;
        const int32_t leftBound = xl - 1;
        const int32_t m = rightBound - leftBound - 1;

        const bool isLong = m >= kRxParams.minLongCells;
        if (!isLong && !HasContext(t.raster, yr, leftBound, rightBound)) {
            Drop(t, yl, xl, rightBound, y0);
            return true;
        }
        if (isLong || kRxParams.keepShort != 0) {
            t.MeasureSegment(y0, x0);
            RxLine *line = RxMakeSegmentRecord(leftBound, yl, rightBound, yr, t.sums, isLong);
            if (line == nullptr)
                return false;
            line->next = state->lines;
            state->lines = line;
        }
        ClearFromWork(t, yl, xl, m);
        return true;
    });
    return done ? 0 : 1;
}

void ReverseLines(RxPassState *state) {
    RxLine *reversed = nullptr;
    while (state->lines != nullptr) {
        RxLine *line = state->lines;
        state->lines = line->next;
        line->next = reversed;
        reversed = line;
    }
    state->lines = reversed;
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

int RxTraceLines(RxPassState *state, const RxRaster *raster) {
    RxCellMap *edges = state->edgeMap;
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
        rc = Trace(state, t, work);
        if (rc == 0) {
            ReverseLines(state);
            RxMergeSegments(state);
        }
    }
    if (work != nullptr)
        RxDestroyCellMap(work);
    RxFree(counts);
    return rc;
}
