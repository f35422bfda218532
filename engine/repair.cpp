// Crossing repair: after a pass has erased its lines, gives back the ink of the strokes that
// cross a line or end on it, taken from the raster as it was before the erasure, and takes off
// what the erasure left of the line itself. It only ever restores pixels that were ink.
//
// For each erased line the band is read from the pass's maps, cell by cell, as the erasure read
// it: in the column of cell x, raster rows lo to hi hold the run of full bytes, of which rows lo
// to top, as many as the line is thick, are the line; the rest is ink lying on it. Between the
// members of a joined line the band runs straight across the gap. The erasure also takes the
// row below the run (lo - 1) and the two rows above it (hi + 1, hi + 2). A stroke leaves the
// line downwards in a pixel column when the original ink there goes on for three rows below it,
// and upwards when it goes on for three rows above it; the fringe of a line, even where a skewed
// line steps by a row, never does. Then:
//
// - where a stroke leaves the band on both sides (a run of such pixel columns below, a run above,
//   near enough to be one stroke) the band between them is filled with the original ink along
//   the straight path from the lower run to the upper one;
// - where a bowl goes through the line, its bottom shows just below the band, under the strokes
//   that leave the band upwards on both of its sides; the band is filled along the straight
//   paths from those strokes down to the bottom's two sides;
// - elsewhere the line's rows go, but for the rows a rounded stroke end standing on the line
//   reaches into it, judged by how the end narrows just above the line; a square end, such as
//   printed letters have, stops at the line;
// - outside the line's own rows, every erased pixel that hangs together with ink left on the
//   page comes back: the rows a character standing on the line or hanging from it lost, the
//   parts of strokes lying along the line.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rx_internal.h"

namespace {

// Rows a stroke must go on beyond the band to count as leaving it.
constexpr int32_t kLegRows = 3;

// Marks of a pixel column: one of the line's cells, filled in for a crossing stroke, with
// anything for the repair to look at (Busy); above them (from kDepthShift up), which of the
// line's rows, from its top row down, the end of a stroke standing on the line covers; above
// those, whether a stroke leaves the line downwards there (kLegBelow, once Legs has looked).
constexpr int32_t kCell = 1;
constexpr int32_t kCrossed = 2;
constexpr int32_t kBusy = 4;
constexpr int32_t kDepthShift = 3;
constexpr int32_t kDepthRows = 16;
constexpr int32_t kLegBelow = 1 << (kDepthShift + kDepthRows);
// Whether a listed column waits in Reconnect's queue.
constexpr int32_t kQueued = kLegBelow << 1;
// Marks of a cell (eight columns): some column is busy; the run is taller than the line.
constexpr uint8_t kBusyCell = 1;
constexpr uint8_t kTallCell = 2;
// The widest run of columns leaving the line upwards that counts as a stroke's end; wider runs
// are strokes lying along the line, whose ends do not reach into it.
constexpr int32_t kStrokeEndWidth = 16;
// How far aside a column whose run is taller than the line looks for columns whose run is
// just the line, to place the line's rows.
constexpr int32_t kAlignReach = 48;
// The narrowest bottom of a bowl that goes through the line.
constexpr int32_t kBottomNarrowest = 4;
// The narrowest a stroke's end reaches into the line.
constexpr int32_t kStrokeEndNarrowest = 5;
// How far a stroke's end is followed aside in the row above it: by this much a side, it is as
// wide as any run that no end narrows into (an end is narrower than kStrokeEndWidth, and a
// slanted end moves aside by less than that).
constexpr int32_t kWidestStep = 2 * kStrokeEndWidth;
// How many cells of a segment's path are judged busy at a time.
constexpr int32_t kBusyBatch = 16;
// A mark standing on the line or hanging from it, such as a period, the dot of a comma or of an
// i, is a compact blob beyond the line: at least kMarkSmallest and at most kMarkLargest rows
// and columns, neither side more than twice the other and a pixel, at least half its box ink
// and no less than a square of kMarkSmallest. The specks of a rough line are smaller; a
// letter's foot goes on into the letter, and a stroke lying along the line is long and flat.
constexpr int32_t kMarkSmallest = 2;
constexpr int32_t kMarkLargest = 8;

struct Run {
    int32_t first, last; // pixel columns
};

struct Repairer {
    uint8_t *bits;
    RxRaster *raster;
    const RxPassState *state;
    RxKeptRows before;
    int32_t stride;
    int32_t width;
    int32_t height;
    // For each pixel column of the segment's reach: the run the erasure took (rows base to hi,
    // or none when lo > hi) and the line's own rows within it (lo to top).
    int32_t *base;
    int32_t *lo;
    int32_t *hi;
    int32_t *top;
    int32_t *mark;     // kCell, kCrossed and kBusy bits, and the rows under a stroke's end
    int32_t *busyList; // the columns marked kBusy, left to right
    int32_t busyCount;
    int32_t *rows;  // for each listed column, the rows Reconnect may give back (bits from
                    // row base - 1 up)
    int32_t *queue; // Reconnect's listed columns to look at again
    int32_t origin; // pixel column of lo[0]
    int32_t columns;
    uint8_t *cells; // for each cell of the reach (eight columns): kBusyCell, kTallCell
    bool gaps;      // whether the band has gaps
    struct {
        int32_t lo, hi, first, end; // the rows and the cells judged
        uint8_t ink[kBusyBatch];
    } batch; // BusyCell's cells

    bool WasInk(int32_t row, int32_t x) const { return RxWasInk(before, raster, row, x); }
    // Gives back the pixel when it was ink before the erasure.
    void Restore(int32_t row, int32_t x) {
        if (WasInk(row, x))
            RxSetPixel(raster, row, x);
    }
    bool Banded(int32_t i) const { return lo[i] <= hi[i]; }
    // Marks the band of one segment from the maps along its path, like the erasure walks it;
    // the bytes beside its two end cells take the band of their neighbour. Returns false when
    // the erasure left the segment alone.
    bool BandSegment(const RxLine *segment, int32_t thickness) {
        const RxCellMap *edges = state->edgeMap;
        const RxCellMap *starts = state->startEdgeMap;
        const int32_t firstCell = segment->xStart / 8 + 1;
        const int32_t lastCell = segment->xEnd / 8 - 1;
        int32_t y = segment->yStart;
        if (!RxTestCell(edges, y, firstCell))
            return false;
        // A run taller than the line holds ink lying on it, which is no part of the line.
        auto setCell = [this, thickness](int32_t cell, int32_t a, int32_t b, int32_t flag) {
            const int32_t from = std::max(8 * cell - origin, 0);
            const int32_t count = std::min(8 * cell - origin + 8, columns) - from;
            if (count <= 0 || (flag == 0 && Banded(from)))
                return; // a neighbour's end byte never overrides a cell
            const int32_t t = std::min(b, a + thickness - 1);
            const int32_t busy = BusyCell(a, t, b, cell) ? kBusy : 0;
            cells[from / 8] |=
                uint8_t((busy != 0 ? kBusyCell : 0) | (b - a + 1 > thickness ? kTallCell : 0));
            if (count == 8) { // the usual case, in fixed steps
                for (int32_t i = from; i < from + 8; ++i) {
                    base[i] = lo[i] = a;
                    hi[i] = b;
                    top[i] = t;
                    mark[i] = flag | busy;
                }
                return;
            }
            for (int32_t i = from; i < from + count; ++i) {
                base[i] = lo[i] = a;
                hi[i] = b;
                top[i] = t;
                mark[i] = flag | busy;
            }
        };
        for (int32_t x = firstCell; x <= lastCell; ++x) {
            int32_t k = 1;
            while (k < segment->thickness + 4 && y + k < edges->rows &&
                   !RxTestCell(edges, y + k, x))
                ++k;
            if (k < segment->thickness + 4 && y + k < edges->rows) {
                setCell(x, y + 1, y + k, kCell);
                if (x == firstCell)
                    setCell(x - 1, y + 1, y + k, 0);
                if (x == lastCell)
                    setCell(x + 1, y + 1, y + k, 0);
            } else {
                gaps = true; // the erasure left the cell alone
            }
            RxFollowPath(starts, y, x + 1);
        }
        return true;
    }

    // Fills lo, hi and top for the whole line: each member's band, and between members the
    // line's rows carried straight across the gap. Returns false when nothing was erased.
    bool Band(const RxLine *line) {
        int32_t minX = line->xStart, maxX = line->xEnd;
        for (const RxLine *s = line->members; s != nullptr; s = s->next) {
            minX = std::min(minX, s->xStart);
            maxX = std::max(maxX, s->xEnd);
        }
        origin = minX;
        columns = std::min(maxX + 8 - minX, width - origin);
        std::fill_n(lo, columns, 0); // lo > hi: no band
        std::fill_n(hi, columns, -1);
        std::fill_n(mark, columns, 0);
        std::fill_n(cells, (columns + 7) / 8, 0);
        batch = {};                      // the raster changed since the last line
        gaps = line->members != nullptr; // between the members of a joined line
        bool any = false;
        RxForEachSegment(line,
                         [&](const RxLine *s) { any = BandSegment(s, line->thickness) || any; });
        if (!any)
            return false;
        for (int32_t i = 0, left = -1; i < columns && gaps; ++i) {
            if (!Banded(i))
                continue;
            if (left >= 0 && i - left > 1) {
                for (int32_t g = left + 1; g < i; ++g) {
                    lo[g] = lo[left] + (lo[i] - lo[left]) * (g - left) / (i - left);
                    base[g] = lo[g];
                    top[g] = hi[g] = lo[g] + line->thickness - 1;
                    mark[g] = BusyCell(lo[g], top[g], hi[g], (origin + g) >> 3) ? kBusy : 0;
                    cells[g / 8] |= mark[g] != 0 ? kBusyCell : 0;
                }
            }
            left = i;
        }
        Align(line->thickness);
        busyCount = 0;
        for (int32_t c = 0; c < (columns + 7) / 8; ++c)
            for (int32_t i = 8 * c; i < 8 * c + 8 && i < columns && (cells[c] & kBusyCell) != 0;
                 ++i)
                if ((mark[i] & kBusy) != 0)
                    busyList[busyCount++] = i;
        return true;
    }

    // For the bytes first to end - 1 of the rows lo - kLegRows to hi + kLegRows, whether any
    // holds ink, into `ink`: in the rows as they were before the erasure, but for the line's
    // rows lo to top as they are now.
    void InkBytes(int32_t lo, int32_t top, int32_t hi, int32_t first, int32_t end,
                  uint8_t *ink) const {
        std::fill_n(ink, end - first, 0);
        const int32_t to = std::min(hi + kLegRows, height - 1);
        for (int32_t row = std::max(lo - kLegRows, 0); row <= to; ++row) {
            const uint8_t *bytes =
                row >= lo && row <= top ? bits + ptrdiff_t(row) * stride : before.rows[row];
            for (int32_t b = first; b < end; ++b)
                ink[b - first] |= bytes[b];
        }
    }
    // Whether the repair has anything to look at in cell (byte) x, whose run the erasure took
    // from row lo to row hi, of which rows lo to top are the line: ink was beside the line's
    // rows (within kLegRows rows) or is still in them. Elsewhere the erasure took a clean line
    // and nothing comes back. Judged for up to kBusyBatch cells at a time: along a straight
    // stretch of the line, or across a gap, the rows stay the same from cell to cell.
    bool BusyCell(int32_t lo, int32_t top, int32_t hi, int32_t cell) {
        if (lo != batch.lo || hi != batch.hi || cell < batch.first || cell >= batch.end) {
            batch.lo = lo;
            batch.hi = hi;
            batch.first = cell;
            batch.end = std::min(cell + kBusyBatch, ((width - 1) >> 3) + 1);
            InkBytes(lo, top, hi, batch.first, batch.end, batch.ink);
        }
        return batch.ink[cell - batch.first] != 0;
    }

    // A run taller than the line holds ink lying on it or hanging from it, such as the bottom
    // of a bowl that goes through the line: the line's rows within it are placed as in the
    // nearest columns on either side whose run is just the line (interpolated between them),
    // as near to that as the run allows.
    void Align(int32_t thickness) {
        auto plain = [this, thickness](int32_t i) {
            return Banded(i) && hi[i] - base[i] + 1 == thickness;
        };
        for (int32_t i = 0; i < columns; ++i) {
            if ((cells[i / 8] & kTallCell) == 0) {
                i |= 7; // the whole cell
                continue;
            }
            if (!Banded(i) || hi[i] - base[i] + 1 <= thickness)
                continue;
            int32_t left = i - 1, right = i + 1;
            while (left >= 0 && i - left <= kAlignReach && !plain(left))
                --left;
            while (right < columns && right - i <= kAlignReach && !plain(right))
                ++right;
            const bool hasLeft = left >= 0 && i - left <= kAlignReach;
            const bool hasRight = right < columns && right - i <= kAlignReach;
            int32_t row = base[i];
            if (hasLeft && hasRight)
                row = lo[left] + (lo[right] - lo[left]) * (i - left) / (right - left);
            else if (hasLeft || hasRight)
                row = lo[hasLeft ? left : right];
            lo[i] = std::max(base[i], std::min(row, hi[i] - thickness + 1));
            top[i] = lo[i] + thickness - 1;
        }
    }

    bool AnyInk(int32_t row, int32_t x, int32_t reach) const {
        for (int32_t d = -reach; d <= reach; ++d)
            if (WasInk(row, x + d))
                return true;
        return false;
    }
    // Whether the original ink leaves the band of column i downwards (step -1) or upwards (+1).
    bool Leg(int32_t i, int32_t step) const {
        const int32_t x = origin + i;
        const int32_t edge = step < 0 ? lo[i] - 1 : top[i] + 1;
        if (!WasInk(edge, x))
            return false;
        for (int32_t k = 1; k < kLegRows; ++k)
            if (!AnyInk(edge + step * k, x, k))
                return false;
        return true;
    }

    // The runs of pixel columns of the band where `where(i)` holds.
    template <typename Where> std::size_t Runs(Where where, Run *runs) const {
        std::size_t n = 0;
        for (int32_t k = 0, previous = -2; k < busyCount; ++k) {
            const int32_t i = busyList[k];
            if (!where(i))
                continue;
            const int32_t x = origin + i;
            if (previous == i - 1)
                runs[n - 1].last = x;
            else
                runs[n++] = {x, x};
            previous = i;
        }
        return n;
    }
    // The runs of pixel columns where a stroke leaves the line on the side `step`.
    // The columns of the legs below are marked kLegBelow for Bottoms.
    std::size_t Legs(int32_t step, Run *runs) const {
        return Runs(
            [this, step](int32_t i) {
                const bool leg = Leg(i, step);
                if (leg && step < 0)
                    mark[i] |= kLegBelow;
                return leg;
            },
            runs);
    }
    // The runs of pixel columns where ink lies just below the line but does not leave it: the
    // bottom of a bowl that goes through the line, or a ragged edge of the line. After Legs.
    std::size_t Bottoms(Run *runs) const {
        return Runs(
            [this](int32_t i) {
                return (mark[i] & kLegBelow) == 0 && WasInk(lo[i] - 1, origin + i);
            },
            runs);
    }

    void Clear(int32_t row, int32_t x) { RxClearPixel(raster, row, x); }
    // Whether pixel x of `row` was ink joined along the row, through ink, to a cell of the
    // line.
    bool JoinedAlong(int32_t row, int32_t x) const {
        for (int32_t step : {-1, 1})
            for (int32_t p = x; p >= origin && p < origin + columns && WasInk(row, p); p += step)
                if ((mark[p - origin] & kCell) != 0)
                    return true;
        return false;
    }
    // The pixels of `row` that the end of a stroke standing on the line covers, from the end's
    // run of pixels `end` in the row below: the ink of `row` that holds end.first and
    // end.last, or the end's own pixels where `row` has no ink there; followed at most `reach`
    // pixels aside.
    Run Above(int32_t row, const Run &end, int32_t reach) const {
        Run r = end;
        RxWidenRun([this, row](int32_t x) { return WasInk(row, x); }, r.first, r.last, reach);
        return r;
    }
    // Whether a slanted stroke from `end`, going aside by `left` and `right` pixels a row down
    // through the `rows` rows of the line, meets ink below the line or a crossing stroke.
    bool Lands(const Run &end, int32_t left, int32_t right, int32_t rows) const {
        const int32_t first = std::max(end.first + rows * left - 1, origin);
        const int32_t last = std::min(end.last + rows * right + 1, origin + columns - 1);
        for (int32_t x = first; x <= last; ++x) {
            const int32_t i = x - origin;
            if (Banded(i) && ((mark[i] & kCrossed) != 0 || WasInk(lo[i] - 1, x)))
                return true;
        }
        return false;
    }
    // Marks the pixels of the line's rows that the end of each stroke standing on the line (a
    // run of legs `above` no wider than kStrokeEndWidth) covers, row by row down from the top:
    // a slanted stroke that meets ink below the line or a crossing stroke goes on aside as it
    // does between its two lowest rows above the line; a
    // rounded end narrows as it does there, by a pixel a side at least, and ends where it would
    // be narrower than kStrokeEndNarrowest; a square end, such as printed letters have, stops at
    // the line.
    void MarkStrokeEnds(const Run *above, std::size_t nAbove) {
        for (std::size_t a = 0; a < nAbove; ++a) {
            const int32_t i = above[a].first - origin;
            const Run end = Above(top[i] + 1, above[a], kStrokeEndWidth);
            if (end.last - end.first >= kStrokeEndWidth)
                continue;
            // An end that widens by kWidestStep or more on a side covers no row of the line.
            const Run wider = Above(top[i] + 2, end, kWidestStep);
            int32_t left = end.first - wider.first, right = end.last - wider.last;
            if (left == 0 && right == 0)
                continue;     // a square end
            int32_t trim = 0; // the pen's round edge on either side of a slanted stroke
            int32_t narrowest = 1;
            if (left * right <= 0 || !Lands(end, left, right, top[i] - lo[i] + 1)) { // rounded
                left = std::max(1, left);
                right = std::min(-1, right);
                narrowest = kStrokeEndNarrowest;
            } else {
                trim = 1;
            }
            for (int32_t depth = 1; depth <= top[i] - lo[i] + 1 && depth <= kDepthRows; ++depth) {
                const int32_t first = std::max(end.first + depth * left + trim, origin);
                const int32_t last =
                    std::min(end.last + depth * right - trim, origin + columns - 1);
                if (last - first + 1 < narrowest)
                    break;
                for (int32_t x = first; x <= last; ++x)
                    mark[x - origin] |= 1 << (kDepthShift + depth - 1);
            }
        }
    }
    // Where no stroke crosses, the line's own rows go, also those the erasure kept because ink
    // came up to them from below, except under the end of a stroke that stands on the line
    // (MarkStrokeEnds): a stroke's end often lies within the line. Beyond the line's cells only
    // what continues the line along its rows goes.
    void ClearBand(const Run *above, std::size_t nAbove) {
        MarkStrokeEnds(above, nAbove);
        for (int32_t k = 0; k < busyCount; ++k) {
            const int32_t i = busyList[k];
            if ((mark[i] & kCrossed) != 0)
                continue;
            const int32_t x = origin + i;
            for (int32_t row = lo[i]; row <= top[i]; ++row) {
                if (top[i] - row < kDepthRows && (mark[i] >> (kDepthShift + top[i] - row) & 1) != 0)
                    Restore(row, x);
                else if (JoinedAlong(row, x))
                    Clear(row, x);
            }
        }
    }

    // Gives back, outside the line's own rows, every erased pixel that touches ink still on the
    // page (RxTouchesInk), again and again until none does: the parts of characters the erasure
    // took along with the line, which hang together with what is left of them.
    void Reconnect() {
        // The erased pixels beside the line's rows, column by column.
        for (int32_t k = 0; k < busyCount; ++k) {
            const int32_t i = busyList[k];
            const int32_t x = origin + i; // inside the raster
            const int32_t byte = x >> 3;
            const uint8_t bit = RxCellMask(x);
            rows[k] = 0;
            const int32_t last = std::min({hi[i] + 2, base[i] + 30, height - 1});
            for (int32_t row = std::max(base[i] - 1, 0); row <= last; ++row) {
                if (row == lo[i])
                    row = top[i] + 1; // the line itself stays erased
                if (row > last)
                    break;
                if ((before.rows[row][byte] & ~bits[ptrdiff_t(row) * stride + byte] & bit) != 0)
                    rows[k] |= 1 << (row - base[i] + 1);
            }
        }
        // A pixel given back lets the erased pixels within two columns and a row of it touch
        // ink: their columns are looked at again, until none is left to look at.
        int32_t queued = 0;
        auto enqueue = [this, &queued](int32_t k) {
            const int32_t i = busyList[k];
            if (rows[k] != 0 && (mark[i] & kQueued) == 0) {
                mark[i] |= kQueued;
                queue[queued++] = k;
            }
        };
        for (int32_t k = busyCount - 1; k >= 0; --k)
            enqueue(k);
        while (queued > 0) {
            const int32_t k = queue[--queued];
            const int32_t i = busyList[k];
            mark[i] &= ~kQueued;
            bool restored = false;
            for (int32_t left = rows[k]; left != 0; left &= left - 1) {
                const int32_t bit = __builtin_ctz(static_cast<uint32_t>(left));
                const int32_t row = base[i] - 1 + bit;
                if (RxTouchesInk(raster, row, origin + i)) {
                    Restore(row, origin + i);
                    rows[k] &= ~(1 << bit);
                    restored = true;
                }
            }
            if (!restored)
                continue;
            for (int32_t j = std::max(k - 2, 0); j <= std::min(k + 2, busyCount - 1); ++j)
                if (std::abs(busyList[j] - i) <= 2)
                    enqueue(j);
        }
    }

    // The mark beyond the line's rows on the side `step` (+1 above, -1 below) that holds the
    // pixel of column i next to the line: the run of its columns next to the line into `base`,
    // and, with `restore`, its ink given back. False when the ink there is no mark.
    bool Mark(int32_t i, int32_t step, bool restore, Run &base) {
        constexpr int32_t kSpan = 2 * kMarkLargest + 1;
        bool seen[kMarkLargest][kSpan] = {};
        struct Spot {
            int8_t depth, column; // rows beyond the line from 0, columns from x - kMarkLargest
        } stack[kMarkLargest * kSpan];
        const int32_t left = origin + i - kMarkLargest;
        // The page row `depth` rows beyond the line in window column c, or -1 beyond the band.
        auto row = [&](int32_t depth, int32_t c) {
            const int32_t j = left + c - origin;
            if (j < 0 || j >= columns || !Banded(j))
                return -1;
            return step > 0 ? top[j] + 1 + depth : lo[j] - 1 - depth;
        };
        int32_t n = 0, ink = 0;
        int32_t first = kMarkLargest, last = kMarkLargest, deepest = 0;
        seen[0][kMarkLargest] = true;
        stack[n++] = {0, int8_t(kMarkLargest)};
        while (n > 0) {
            const Spot at = stack[--n];
            ++ink;
            first = std::min(first, int32_t(at.column));
            last = std::max(last, int32_t(at.column));
            deepest = std::max(deepest, int32_t(at.depth));
            for (int32_t depth = std::max(at.depth - 1, 0); depth <= at.depth + 1; ++depth)
                for (int32_t c = at.column - 1; c <= at.column + 1; ++c) {
                    const bool inside = depth < kMarkLargest && c >= 0 && c < kSpan;
                    if ((inside && seen[depth][c]) || !WasInk(row(depth, c), left + c))
                        continue;
                    if (!inside)
                        return false; // too tall or too wide
                    seen[depth][c] = true;
                    stack[n++] = {int8_t(depth), int8_t(c)};
                }
        }
        const int32_t wide = last - first + 1, tall = deepest + 1;
        if (std::min(wide, tall) < kMarkSmallest || wide > 2 * tall + 1 || tall > 2 * wide + 1 ||
            2 * ink < wide * tall || ink < kMarkSmallest * kMarkSmallest)
            return false;
        int32_t baseFirst = first, baseLast = last;
        while (!seen[0][baseFirst])
            ++baseFirst;
        while (!seen[0][baseLast])
            --baseLast;
        // Beside a mark, the page row it stands on is white; where a skewed line steps, its
        // next row goes on beside the step.
        if (WasInk(row(0, baseFirst), left + baseFirst - 1) ||
            WasInk(row(0, baseLast), left + baseLast + 1))
            return false;
        base = {left + baseFirst, left + baseLast};
        for (int32_t c = first; c <= last && restore; ++c)
            for (int32_t depth = 0; depth <= deepest; ++depth)
                if (seen[depth][c])
                    Restore(row(depth, c), left + c);
        return true;
    }

    // Gives back the periods, commas and dots standing on the line or hanging from it (Mark),
    // with the line's rows under them where they cross the line (a mark on either side within
    // a column of each other, as a comma's dot and tail), and else the line's row next to the
    // mark, into which a mark standing on the line often sinks.
    void KeepMarks() {
        for (int32_t step : {1, -1})
            for (int32_t k = 0, done = -1; k < busyCount; ++k) {
                const int32_t i = busyList[k];
                auto next = [&](int32_t j) {
                    return j < columns && Banded(j) &&
                           WasInk(step > 0 ? top[j] + 1 : lo[j] - 1, origin + j);
                };
                if (i <= done || !next(i))
                    continue;
                // Each run of ink next to the line is looked at once; a wide one is no mark.
                done = i;
                while (next(done + 1))
                    ++done;
                // A stroke's end goes on straight beyond the largest mark: told without a fill.
                auto stroke = [&](int32_t j) {
                    const int32_t edge = step > 0 ? top[j] + 1 : lo[j] - 1;
                    for (int32_t depth = 1; depth <= kMarkLargest; ++depth)
                        if (!WasInk(edge + step * depth, origin + j))
                            return false;
                    return true;
                };
                Run base = {}, other = {};
                if (done - i >= kMarkLargest || stroke((i + done) / 2) ||
                    !Mark(i, step, true, base))
                    continue;
                bool crossed = false;
                for (int32_t x = base.first - 1; x <= base.last + 1 && !crossed; ++x) {
                    const int32_t j = x - origin;
                    crossed = j >= 0 && j < columns && Banded(j) &&
                              WasInk(step > 0 ? lo[j] - 1 : top[j] + 1, x) &&
                              Mark(j, -step, false, other);
                }
                const int32_t from = crossed ? std::min(base.first, other.first) : base.first;
                const int32_t to = crossed ? std::max(base.last, other.last) : base.last;
                for (int32_t x = from; x <= to; ++x) {
                    const int32_t j = x - origin;
                    if (!Banded(j))
                        continue;
                    for (int32_t r = lo[j]; r <= top[j]; ++r)
                        if (crossed || r == (step > 0 ? top[j] : lo[j]))
                            Restore(r, x);
                }
            }
    }

    // Fills the band between a run below it and a run above it along the straight path between
    // them, each band row at its share of the way up.
    void Fill(const Run &below, const Run &above) {
        const int32_t from = std::min(below.first, above.first);
        const int32_t to = std::max(below.last, above.last);
        for (int32_t x = from; x <= to; ++x) {
            const int32_t i = x - origin;
            if (i < 0 || i >= columns || !Banded(i))
                continue;
            const int32_t span = top[i] - lo[i] + 2; // from row lo - 1 to row top + 1
            for (int32_t row = lo[i]; row <= top[i]; ++row) {
                const int32_t t = row - lo[i] + 1;
                const int32_t first = below.first + ((above.first - below.first) * t) / span;
                const int32_t last = below.last + ((above.last - below.last) * t) / span;
                if (x >= first && x <= last) {
                    Restore(row, x);
                    mark[i] |= kCrossed;
                }
            }
        }
    }

    void Repair(const RxLine *line, Run *below, Run *above) {
        if (!Band(line))
            return;
        const std::size_t nBelow = Legs(-1, below);
        const std::size_t nAbove = Legs(1, above);
        // Each run below goes on through the nearest run above that can be the same stroke:
        // one of a like width whose middle lies no further aside than a steep stroke would go.
        // Runs on each side lie left to right, so the candidates of each run lie in a window
        // that only moves right.
        const int32_t reach = 2 * (line->thickness + 3);
        for (std::size_t b = 0, start = 0; b < nBelow; ++b) {
            const Run &lower = below[b];
            const int32_t lowerWidth = lower.last - lower.first + 1;
            const int32_t middle = lower.first + lower.last;
            while (start < nAbove &&
                   middle - (above[start].first + above[start].last) > 2 * reach + 1)
                ++start;
            const Run *best = nullptr;
            int32_t bestDistance = 0;
            for (std::size_t a = start;
                 a < nAbove && (above[a].first + above[a].last) - middle <= 2 * reach + 1; ++a) {
                const Run &upper = above[a];
                const int32_t upperWidth = upper.last - upper.first + 1;
                const int32_t distance =
                    std::abs((upper.first + upper.last) - (lower.first + lower.last)) / 2;
                const int32_t narrow = std::min(lowerWidth, upperWidth);
                const int32_t wide = std::max(lowerWidth, upperWidth);
                if (distance > reach || wide > 2 * narrow + 2)
                    continue;
                if (best == nullptr || distance < bestDistance) {
                    best = &upper;
                    bestDistance = distance;
                }
            }
            if (best != nullptr)
                Fill(lower, *best);
        }
        // The bottom of a bowl that goes through the line lies between the ends of its two
        // arms above it (or under one end that holds both): the band goes from each arm's
        // pixels near the bottom down to the bottom.
        const std::size_t nBottoms = Bottoms(below);
        for (std::size_t b = 0, start = 0; b < nBottoms; ++b) {
            const Run &bottom = below[b];
            const int32_t width = bottom.last - bottom.first + 1;
            while (start < nAbove && above[start].last < bottom.first - reach)
                ++start;
            if (width < kBottomNarrowest)
                continue;
            const Run *left = nullptr, *right = nullptr;
            for (std::size_t a = start; a < nAbove && above[a].first <= bottom.last + reach; ++a) {
                const Run &arm = above[a];
                if (arm.first <= bottom.first && arm.last >= bottom.first - reach &&
                    (left == nullptr || arm.last > left->last))
                    left = &arm;
                if (arm.last >= bottom.last && arm.first <= bottom.last + reach &&
                    (right == nullptr || arm.first < right->first))
                    right = &arm;
            }
            if (left == nullptr || right == nullptr)
                continue;
            for (int32_t x = bottom.first; x <= bottom.last; ++x)
                Restore(lo[x - origin] - 1, x);
            if (left == right) {
                // One end over the whole bottom: only its pixels near the bottom go down.
                Fill(bottom, {std::max(left->first, bottom.first - width),
                              std::min(left->last, bottom.last + width)});
                continue;
            }
            // Two arms: each goes down to its own side of the bottom, as wide as it is there.
            const int32_t narrow = std::min(left->last - left->first, width - 1);
            Fill({bottom.first, bottom.first + narrow}, *left);
            const int32_t narrowRight = std::min(right->last - right->first, width - 1);
            Fill({bottom.last - narrowRight, bottom.last}, *right);
        }
        ClearBand(above, nAbove);
        KeepMarks();
        Reconnect();
    }
};

} // namespace

// Rows beside a line's path, on either side, beyond its thickness, that the erasure (up to the
// line's thickness and five rows above its path), the repair (within the erased rows) and the
// dash ends (four rows of drift, a row of fringe and a step of the path) may change.
constexpr int32_t kChangedRows = 8;

void RxMarkRepairRows(const RxPassState *state, uint8_t *changed, int32_t rows) {
    RxMarkPathRows(state, changed, rows, kChangedRows, kChangedRows, true);
}

int RxKeepBeforeErasure(const RxPassState *state, const RxRaster *raster, RxKeptRows *before) {
    const int32_t height = raster->height;
    const size_t stride = size_t(raster->stride);
    auto *rows = static_cast<const uint8_t **>(RxAlloc(size_t(height) * sizeof(uint8_t *)));
    auto *marked = static_cast<uint8_t *>(RxAlloc(size_t(height) + 1));
    if (rows == nullptr || marked == nullptr) {
        RxFree(rows);
        RxFree(marked);
        return 1;
    }
    RxMarkRepairRows(state, marked, height);
    size_t count = 0;
    for (int32_t row = 0; row < height; ++row)
        count += marked[row];
    auto *copies = static_cast<uint8_t *>(RxAllocUnfilled(count * stride));
    if (copies == nullptr) {
        RxFree(rows);
        RxFree(marked);
        return 1;
    }
    uint8_t *copy = copies;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t *own = raster->bits + size_t(row) * stride;
        if (marked[row] == 0) {
            rows[row] = own;
            continue;
        }
        std::memcpy(copy, own, stride);
        rows[row] = copy;
        copy += stride;
    }
    RxFree(marked);
    *before = {rows, copies};
    return 0;
}

void RxReleaseKeptRows(RxKeptRows *before) {
    RxFree(before->copies);
    RxFree(static_cast<void *>(before->rows));
    *before = {};
}

int RxRepairCrossings(const RxPassState *state, RxRaster *raster, const RxKeptRows &before) {
    // Scratch for the widest segment: the band of each pixel column and the runs of legs (at
    // most one run per two columns on each side).
    const size_t columns = size_t(raster->stride) * 8 + 16;
    auto *scratch = static_cast<int32_t *>(
        RxAllocUnfilled(columns * 8 * sizeof(int32_t) + columns * sizeof(Run) + columns / 8 + 1));
    if (scratch == nullptr)
        return 1;
    auto *runs = reinterpret_cast<Run *>(scratch + 8 * columns);
    auto *cells = reinterpret_cast<uint8_t *>(runs + columns);
    Repairer repairer = {raster->bits,
                         raster,
                         state,
                         before,
                         raster->stride,
                         raster->width,
                         raster->height,
                         scratch,
                         scratch + columns,
                         scratch + 2 * columns,
                         scratch + 3 * columns,
                         scratch + 4 * columns,
                         scratch + 5 * columns,
                         0,
                         scratch + 6 * columns,
                         scratch + 7 * columns,
                         0,
                         0,
                         cells,
                         false,
                         {}};
    for (const RxLine *line = state->lines; line != nullptr; line = line->next)
        if ((line->kind & kRxEraseMask) != 0)
            repairer.Repair(line, runs, runs + columns / 2);
    RxFree(scratch);
    return 0;
}
